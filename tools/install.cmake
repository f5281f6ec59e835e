# What `cmake --install` puts on the system from here: the command-line tool and the
# udev rule that lets the user at the seat open the device without root.
#
# udev reads rules from /usr/lib/udev/rules.d and /etc/udev/rules.d (not from
# /usr/local): install with -DCMAKE_INSTALL_PREFIX=/usr, or set
# KV_UDEV_RULES_DIR=/etc/udev/rules.d.
# On Windows the program alone; the udev rule is a Linux matter.
if(WIN32)
    install(TARGETS kvtool RUNTIME DESTINATION bin)
    return()
endif()

set(KV_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule is installed (relative: under the install prefix)")

install(TARGETS kvtool RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/60-kv-updater.rules
        DESTINATION ${KV_UDEV_RULES_DIR})

# On a live system (no DESTDIR: not a package build) udev takes the new rule
# at once and gives a device that is already plugged in its rights, without
# a reboot or a replug. Failures are reported but do not fail the install.
install(CODE "set(_kv_rules_dir \"${KV_UDEV_RULES_DIR}\")")
install(CODE [[
    if("$ENV{DESTDIR}" STREQUAL "")
        if(NOT IS_ABSOLUTE "${_kv_rules_dir}")
            set(_kv_rules_dir "${CMAKE_INSTALL_PREFIX}/${_kv_rules_dir}")
        endif()
        if(NOT _kv_rules_dir MATCHES "^(/usr)?/lib/udev/rules\\.d/?$|^/etc/udev/rules\\.d/?$|^/run/udev/rules\\.d/?$")
            message(STATUS "Note: udev does not read ${_kv_rules_dir}; install with "
                           "-DCMAKE_INSTALL_PREFIX=/usr or -DKV_UDEV_RULES_DIR=/etc/udev/rules.d")
        endif()
        find_program(_kv_udevadm udevadm PATHS /usr/bin /bin /sbin /usr/sbin)
        if(_kv_udevadm)
            execute_process(COMMAND ${_kv_udevadm} control --reload-rules
                            RESULT_VARIABLE _kv_reload ERROR_QUIET)
            execute_process(COMMAND ${_kv_udevadm} trigger --action=change
                                    --subsystem-match=usb --attr-match=idVendor=0416
                                    --attr-match=idProduct=b500
                            RESULT_VARIABLE _kv_trigger_usb ERROR_QUIET)
            # hidraw nodes carry no ids of their own; a change event on all
            # of them is harmless.
            execute_process(COMMAND ${_kv_udevadm} trigger --action=change
                                    --subsystem-match=hidraw
                            RESULT_VARIABLE _kv_trigger_hidraw ERROR_QUIET)
            if(NOT _kv_reload EQUAL 0 OR NOT _kv_trigger_usb EQUAL 0 OR NOT _kv_trigger_hidraw EQUAL 0)
                message(STATUS "udevadm could not reload the rules or trigger the devices; "
                               "replug the device")
            else()
                message(STATUS "udev rules reloaded; a plugged device has its rights now")
            endif()
        else()
            message(STATUS "no udevadm: replug the device for the rule to take effect")
        endif()
    endif()
]])
