# kvartgen: the artwork generator (province map, icons, banner). The build
# only compiles it; tools/make_artwork.sh runs it to refresh resources/.
# It draws the pictures kept in resources/: the Linux build makes it.
if(WIN32)
    return()
endif()
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
file(GLOB KVARTGEN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kvartgen/*.cpp)
add_executable(kvartgen ${KVARTGEN_SOURCES})
target_include_directories(kvartgen PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kvartgen PRIVATE CLI11::CLI11 nlohmann_json::nlohmann_json PkgConfig::PNG)
