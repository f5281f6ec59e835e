# kv_resources: pictures the program carries as constant byte blocks, made
# from the PNG files under resources/ at build time. Included once from
# whichever folder first needs it.
include_guard(GLOBAL)

set(_kv_map_png ${PROJECT_SOURCE_DIR}/resources/map/china_provinces.png)
set(_kv_map_cpp ${CMAKE_BINARY_DIR}/resources/map_picture.cpp)
add_custom_command(
    OUTPUT ${_kv_map_cpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_kv_map_png} -DOUTPUT=${_kv_map_cpp}
            -DSYMBOL=kProvinceMapPng -DHEADER=resources/map_picture.h
            -P ${PROJECT_SOURCE_DIR}/resources/embed_file.cmake
    DEPENDS ${_kv_map_png} ${PROJECT_SOURCE_DIR}/resources/embed_file.cmake
    COMMENT "Embedding the province map picture"
    VERBATIM)

add_library(kv_resources STATIC ${_kv_map_cpp})
target_include_directories(kv_resources PUBLIC ${PROJECT_SOURCE_DIR})
