# The device side: a device image as the simulated device's engine answers it,
# in this process, against the information read, the report, the settings
# and the update (seeds in corpus/fuzz_device/: the presets' pages that the
# information read asks for, tests/sim/device_image_test.cpp with
# KV_REGENERATE_FIXTURES=1).
kv_add_fuzzer(NAME fuzz_device
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_device.cpp ${CMAKE_CURRENT_SOURCE_DIR}/device_link.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/device_packages.cpp
    LIBS kv_session kv_sim)
target_include_directories(fuzz_device PRIVATE ${PROJECT_SOURCE_DIR})
