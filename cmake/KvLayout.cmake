# kv_forbid_includes(FOLDER REGEX): the layout rule of which folder may
# include which, checked on every build. A source or header of FOLDER whose
# #include line matches REGEX (for example a Qt header or a folder above it)
# fails the build of the folder's library, naming the file and the line.
function(kv_forbid_includes folder regex)
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/kv_layout_${folder}.stamp)
    add_custom_command(OUTPUT ${_stamp}
        COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DREGEX=${regex} "-DSOURCES=${_sources}"
                -DSTAMP=${_stamp} -P ${PROJECT_SOURCE_DIR}/cmake/KvLayoutCheck.cmake
        DEPENDS ${_sources} ${PROJECT_SOURCE_DIR}/cmake/KvLayoutCheck.cmake
        COMMENT "Checking the includes of ${folder}/" VERBATIM)
    add_custom_target(kv_layout_${folder} DEPENDS ${_stamp})
    if(TARGET kv_${folder})
        add_dependencies(kv_${folder} kv_layout_${folder})
    endif()
endfunction()
