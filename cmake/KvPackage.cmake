# What a desktop installation needs beside the programs (desktop entry,
# icons, AppStream metadata, manual pages, copyright and changelog), and the
# Debian package made from the install tree with CPack's DEB generator.
#
#   cmake --build build --target package      (scripts/package does this)
#
# Everything goes under the install prefix; the package uses /usr.

include(GNUInstallDirs)

set(KV_PACKAGE_MAINTAINER "Morvane developers <maintainers@morvane.org>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")

set(_kv_linux ${PROJECT_SOURCE_DIR}/resources/linux)
set(_kv_app_id org.morvane.Morvane)
set(_kv_gen ${CMAKE_BINARY_DIR}/linux)

install(FILES ${_kv_linux}/${_kv_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${_kv_linux}/${_kv_app_id}.metainfo.xml ${_kv_gen}/${_kv_app_id}.metainfo.xml @ONLY)
install(FILES ${_kv_gen}/${_kv_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${_kv_linux}/icons/morvane-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME morvane.png)
endforeach()

# Manual pages and the changelog, compressed without a time stamp.
set(_kv_gz_outputs)
macro(kv_gzip_configured input output)
    configure_file(${input} ${_kv_gen}/${output} @ONLY)
    add_custom_command(OUTPUT ${_kv_gen}/${output}.gz
        COMMAND sh -c "gzip -9nc '${_kv_gen}/${output}' > '${_kv_gen}/${output}.gz'"
        DEPENDS ${_kv_gen}/${output} VERBATIM)
    list(APPEND _kv_gz_outputs ${_kv_gen}/${output}.gz)
endmacro()
foreach(page morvane kvtool kvsim)
    kv_gzip_configured(${_kv_linux}/man/${page}.1 ${page}.1)
    install(FILES ${_kv_gen}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
kv_gzip_configured(${_kv_linux}/debian/changelog changelog)
add_custom_target(kv_linux_files ALL DEPENDS ${_kv_gz_outputs})
install(FILES ${_kv_gen}/changelog.gz ${_kv_linux}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "updater and configurator for Corvella/Tinhound GPS camera devices")
set(CPACK_PACKAGE_DESCRIPTION
    "Morvane updates in-car GPS speed-camera and radar-detector devices of the\n"
    "Corvella/Tinhound family that plug in over USB (0416:b500): camera data,\n"
    "program and boot loader, from the version server or a package file, with a\n"
    "province choice when the data do not fit. It also edits the device's\n"
    "settings. The package holds the desktop window (morvane), the command line\n"
    "(kvtool), a simulated device for tests (kvsim) and a udev rule that lets\n"
    "the user at the seat use the device without root.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://morvane.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own translations: the standard buttons and dialogs in Chinese. libcurl4:
# the window opens libcurl.so.4 at its first download (net/curl_lazy.cpp), which
# the package's shared library scan does not see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n, libcurl4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_kv_linux}/debian/postinst ${_kv_linux}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
