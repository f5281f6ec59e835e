# The version file, both forms (seeds in corpus/fuzz_version_file/).
kv_add_fuzzer(NAME fuzz_version_file
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_version_file.cpp LIBS kv_net)
