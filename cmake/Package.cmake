# What a Linux desktop needs of the program (menu entry, icons, metadata, manual page), and the .deb.
include(GNUInstallDirs)

set(APP_ID com.halvorne.PlumtideDownloader)
set(HALVORNE_PACKAGE_MAINTAINER "Halvorne <support@halvorne.com>" CACHE STRING "The .deb's maintainer")

install(FILES packaging/${APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256)
    install(FILES assets/icons/hicolor/${size}x${size}/apps/${APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
configure_file(packaging/${APP_ID}.metainfo.xml.in ${APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian keeps manual pages and changelogs compressed, without a time stamp.
find_program(GZIP gzip REQUIRED)
configure_file(packaging/changelog.in changelog @ONLY)
add_custom_command(
    OUTPUT plumtide-downloader.1.gz changelog.Debian.gz
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/plumtide-downloader.1 > plumtide-downloader.1.gz
    COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog > changelog.Debian.gz
    DEPENDS packaging/plumtide-downloader.1 ${CMAKE_CURRENT_BINARY_DIR}/changelog
    VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS plumtide-downloader.1.gz changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/plumtide-downloader.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/plumtide-downloader)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME plumtide-downloader)

# The browser host's manifests, system-wide where each browser looks: they name the extension's own id only.
# dpkg keeps what lies in /etc as the administrator's (conffiles).
set(NATIVE_HOST_NAME com.halvorne.plumtide_downloader)
set(HOST_PATH /usr/lib/plumtide-downloader/plumtide-downloader-host)
configure_file(packaging/native-messaging/chromium.json.in native-messaging/chromium.json @ONLY)
configure_file(packaging/native-messaging/firefox.json.in native-messaging/firefox.json @ONLY)
set(CHROMIUM_HOST_FOLDERS
    /etc/chromium/native-messaging-hosts
    /etc/opt/chrome/native-messaging-hosts
    /etc/opt/edge/native-messaging-hosts
    /etc/opt/brave/native-messaging-hosts
    /etc/opt/vivaldi/native-messaging-hosts)
set(conffiles "")
foreach(folder IN LISTS CHROMIUM_HOST_FOLDERS)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/native-messaging/chromium.json DESTINATION ${folder}
            RENAME ${NATIVE_HOST_NAME}.json)
    string(APPEND conffiles "${folder}/${NATIVE_HOST_NAME}.json\n")
endforeach()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/native-messaging/firefox.json
        DESTINATION lib/mozilla/native-messaging-hosts RENAME ${NATIVE_HOST_NAME}.json)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/conffiles CONTENT "${conffiles}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plumtide-downloader)
set(CPACK_PACKAGE_VENDOR Halvorne)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${HALVORNE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1) # the package's own revision of this version
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Plumtide+ Downloader runs in a small window and listens on this computer
only (127.0.0.1, port 7860). When a program or its browser extension sends it
the address of a video page, it saves the video as an MP4 file in
Documents/Halvorne Downloads, with yt-dlp and FFmpeg.")
# The libraries as dpkg-shlibdeps finds them in the program, the tools it runs, and the font its window is laid
# out with (Arial's metrics; with DejaVu Sans alone the note is clipped).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "yt-dlp, ffmpeg, fonts-liberation, python3 (>= 3.10)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
