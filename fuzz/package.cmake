# Fuzz targets of the package reader (seeds in corpus/<name>/, made by the
# package writer: tests/package/golden_test.cpp with KV_REGENERATE_FIXTURES=1).
kv_add_fuzzer(NAME fuzz_package SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_package.cpp
              LIBS kv_package)
kv_add_fuzzer(NAME fuzz_directory SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_directory.cpp
              LIBS kv_package)
