# kvsim: the simulated device as a program. Every tools/kvsim/*.cpp is part of it.
file(GLOB KVSIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kvsim/*.cpp)
add_executable(kvsim ${KVSIM_SOURCES})
target_link_libraries(kvsim PRIVATE kv_sim kv_core CLI11::CLI11)
target_compile_definitions(kvsim PRIVATE KV_VERSION_TEXT="${PROJECT_VERSION}")
install(TARGETS kvsim RUNTIME DESTINATION bin)
