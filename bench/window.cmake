# window_bench starts the morvane window and a minimal Qt dialog of the same
# size (window_minimal_dialog) on an X server of its own, watching their first
# paint through the DAMAGE extension (xcb), and runs an update through the
# window (window_update_run, the window's own code) beside kvtool update.
if(NOT KV_WITH_QT)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Widgets)
pkg_check_modules(XCB_DAMAGE REQUIRED IMPORTED_TARGET xcb xcb-damage)

add_executable(window_minimal_dialog ${CMAKE_CURRENT_SOURCE_DIR}/window_minimal_dialog.cpp)
target_include_directories(window_minimal_dialog PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(window_minimal_dialog PRIVATE kv_resources_qt Qt6::Widgets)

add_executable(window_update_run ${CMAKE_CURRENT_SOURCE_DIR}/window_update_run.cpp)
target_link_libraries(window_update_run PRIVATE kv_app)
set_target_properties(window_update_run PROPERTIES KV_LAZY_CURL ON) # as morvane

target_link_libraries(${name} PRIVATE PkgConfig::XCB_DAMAGE)
add_dependencies(${name} morvane kvtool kvsim window_minimal_dialog window_update_run)
target_compile_definitions(${name} PRIVATE
    MORVANE_PATH="$<TARGET_FILE:morvane>" KVTOOL_PATH="$<TARGET_FILE:kvtool>"
    KVSIM_PATH="$<TARGET_FILE:kvsim>"
    MINIMAL_DIALOG_PATH="$<TARGET_FILE:window_minimal_dialog>"
    UPDATE_RUN_PATH="$<TARGET_FILE:window_update_run>")
