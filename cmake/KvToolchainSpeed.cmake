# What makes a build of this tree quicker without changing what it builds.
#
# The linker: mold when it is installed (scripts/ install it), for every
# native link. Linking some seventy test programs, each with its debug
# information, is a large part of a build with the system's linker.
# -DKV_LINKER=default keeps the compiler's own choice.
set(KV_LINKER "mold" CACHE STRING "Linker for native builds: mold (when installed) or default")
if(KV_LINKER STREQUAL "mold" AND NOT CMAKE_CROSSCOMPILING)
    find_program(KV_MOLD_PROGRAM mold)
    if(KV_MOLD_PROGRAM)
        add_link_options(-fuse-ld=mold)
    endif()
endif()

# Debug information of the optimised tree (RelWithDebInfo): line tables only
# by default (-g1: file, line and function of every address, enough for
# backtraces, profilers and sanitizer reports), which makes its compile and
# link markedly quicker; KV_DEBUG_INFO=full gives the whole -g for a debugger
# session. The Debug trees (the sanitizers') keep -g.
set(KV_DEBUG_INFO "lines" CACHE STRING "Debug information of RelWithDebInfo builds: lines or full")
if(KV_DEBUG_INFO STREQUAL "lines")
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()
