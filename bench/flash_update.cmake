# flash_update_bench runs kvsim as a process of its own, and kvtool update as a
# child process for the updater's own peak memory.
add_dependencies(${name} kvsim kvtool)
target_compile_definitions(${name} PRIVATE KVSIM_PATH="$<TARGET_FILE:kvsim>"
                                           KVTOOL_PATH="$<TARGET_FILE:kvtool>")
