# Warnings, sanitizers and fuzzing instrumentation shared by every target.
add_compile_options(-Wall -Wextra -Werror)

# MinGW-w64's C library offers the POSIX thread-safe time functions
# (localtime_r, gmtime_r) when asked.
if(WIN32)
    add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
    # Static libraries only (MinGW-w64's zlib comes with an import library
    # beside its archive): the programs run without DLLs beside them.
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()

# Cross-built Windows programs (the tests) run under Wine.
if(CMAKE_CROSSCOMPILING AND WIN32 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(KV_WINE wine)
    if(KV_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_WINE})
    endif()
endif()

if(KV_SANITIZE)
    string(REPLACE "," ";" _kv_sanitizers "${KV_SANITIZE}")
    foreach(s IN LISTS _kv_sanitizers)
        add_compile_options(-fsanitize=${s})
        add_link_options(-fsanitize=${s})
    endforeach()
    add_compile_options(-fno-omit-frame-pointer -g)
    if("undefined" IN_LIST _kv_sanitizers)
        add_compile_options(-fno-sanitize-recover=undefined)
        add_link_options(-fno-sanitize-recover=undefined)
    endif()
    add_compile_definitions(KV_SANITIZED=1)
endif()

if(KV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KV_FUZZ needs clang (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
    set(KV_WITH_QT OFF CACHE BOOL "" FORCE)
    set(KV_BENCH OFF CACHE BOOL "" FORCE)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
