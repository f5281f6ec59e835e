# usb_update_bench runs kvtool as a child process against simulated devices
# of its own (with USB timing).
add_dependencies(${name} kvtool)
target_compile_definitions(${name} PRIVATE KVTOOL_PATH="$<TARGET_FILE:kvtool>")
