# The settings values as users type them, and their edits of a settings page
# (seeds in corpus/fuzz_settings_text/).
kv_add_fuzzer(NAME fuzz_settings_text
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_settings_text.cpp LIBS kv_z85)
