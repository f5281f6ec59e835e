# flash_update_bench runs kvsim as a process of its own.
add_dependencies(${name} kvsim)
target_compile_definitions(${name} PRIVATE KVSIM_PATH="$<TARGET_FILE:kvsim>")
