# Every compile goes through ccache when it is installed (scripts/ install
# it): the cache is the user's own (ccache's default, ~/.cache/ccache), its
# base directory is the source root and the working directory is left out
# of the hash, so that a clone in another folder (CI's) hits the entries of
# the tree one works in. -DKV_CCACHE=OFF, or a launcher of one's own, turns
# it off.
option(KV_CCACHE "Compile through ccache when it is installed" ON)
if(KV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(KV_CCACHE_PROGRAM ccache)
    if(KV_CCACHE_PROGRAM)
        set(_kv_launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
            CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            ${KV_CCACHE_PROGRAM})
        set(CMAKE_C_COMPILER_LAUNCHER ${_kv_launcher})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${_kv_launcher})
    endif()
endif()
