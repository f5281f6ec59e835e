# kv_add_test(NAME name SOURCES ... LIBS ... [LABELS threaded [qt_threads]] [TIMEOUT s]
#             [PREFIX text] [NOT_ON_WINDOWS Suite.Case ...])
# One GoogleTest executable per module; every test case becomes its own CTest
# test (its name after PREFIX, for a program that runs another's tests again;
# cross-built for Windows: one CTest test per program, see below). The shared
# main fails any test that leaves the core's live block count different from
# where it started. NOT_ON_WINDOWS names the cases the Windows build leaves out
# (what Windows cannot do, such as sending Ctrl-C to another program); programs
# that cannot run there at all are not added on Windows. Label "threaded" every
# program whose tests start threads (the thread sanitizer runs only those), and
# "qt_threads" as well those whose threads meet in Qt's event loop (the main
# window): the system's Qt is not built for the thread sanitizer, which cannot see Qt's own
# locks and atomics and reports races inside Qt for every queued call, so the
# thread sanitizer leaves them out. The threads below the window are run under
# it without Qt (the session, workflow, link and kvtool tests). Label
# "glib_threads" the programs whose threads meet in a GLib main loop (the
# emulated devices of tests/real_stack/): the system's GLib is not built for
# the thread sanitizer either; what they run below it is run under it over the
# simulator's socket.
include(GoogleTest)

# kv_tests: every test program and what it runs (kvtool, kvsim, morvane), so
# that a tree made for the tests builds nothing else (scripts/test --sanitize).
if(NOT TARGET kv_tests)
    add_custom_target(kv_tests)
endif()
# kv_threaded_tests: the programs the thread sanitizer runs ("threaded", not
# "qt_threads") and what they run, for its tree.
if(NOT TARGET kv_threaded_tests)
    add_custom_target(kv_threaded_tests)
endif()

function(kv_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS;NOT_ON_WINDOWS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    add_dependencies(kv_tests ${T_NAME})
    target_link_libraries(${T_NAME} PRIVATE kv_test_main ${T_LIBS})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    if(T_LABELS)
        list(APPEND props LABELS ${T_LABELS})
    endif()
    if("threaded" IN_LIST T_LABELS AND NOT "qt_threads" IN_LIST T_LABELS
       AND NOT "glib_threads" IN_LIST T_LABELS)
        add_dependencies(kv_threaded_tests ${T_NAME})
    endif()
    if(CMAKE_CROSSCOMPILING)
        # One CTest test per program, run through the emulator (Wine): every
        # start of a Windows program under Wine is slow, and discovery would
        # run each program at build time.
        set(filter "")
        if(T_NOT_ON_WINDOWS)
            list(JOIN T_NOT_ON_WINDOWS ":" filter)
            set(filter "--gtest_filter=-${filter}")
        endif()
        # The programs given a longer time run first (COST), so that the
        # longest does not start last.
        add_test(NAME ${T_PREFIX}${T_NAME} COMMAND ${T_NAME} ${filter})
        set_tests_properties(${T_PREFIX}${T_NAME} PROPERTIES ${props} TIMEOUT 900
            COST ${T_TIMEOUT})
        return()
    endif()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_PREFIX}"
        PROPERTIES ${props})
endfunction()
