# The package member of a ZIP archive (seeds in corpus/fuzz_archive/: archives
# written by minizip, tests/package/archive_extract_test.cpp with
# KV_REGENERATE_FIXTURES=1).
pkg_check_modules(FUZZ_MINIZIP REQUIRED IMPORTED_TARGET minizip)
kv_add_fuzzer(NAME fuzz_archive
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_archive.cpp LIBS kv_package PkgConfig::FUZZ_MINIZIP)
