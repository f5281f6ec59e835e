# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread
# model, for std::thread and std::mutex), for the Windows libraries
# (scripts/windows_libs.sh) and for our own tree (scripts/windows).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MingwW64Toolchain.cmake \
#         -DKV_WINDOWS_PREFIX=<the libraries' prefix> ...
#
# KV_WINDOWS_PREFIX (or the environment variable of that name) is the prefix
# that holds the cross-built libraries; only it and the MinGW-w64 system
# folder are searched, never the Linux system's folders. The programs are
# linked statically (C and C++ run-time, winpthreads, the libraries), so an
# .exe runs without DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kv_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kv_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kv_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_kv_mingw}-windres)

if(NOT KV_WINDOWS_PREFIX AND DEFINED ENV{KV_WINDOWS_PREFIX})
    set(KV_WINDOWS_PREFIX $ENV{KV_WINDOWS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_kv_mingw} ${KV_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the cross-built libraries only, with what static linking
# needs of their own dependencies.
set(ENV{PKG_CONFIG_LIBDIR} "${KV_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${_kv_mingw}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
