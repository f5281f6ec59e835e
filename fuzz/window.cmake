# The window's command channel: request and reply lines, command ids
# (seeds in corpus/fuzz_window_request/, dictionary dict/fuzz_window_request.dict).
kv_add_fuzzer(NAME fuzz_window_request
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_window_request.cpp LIBS kv_window_channel)
