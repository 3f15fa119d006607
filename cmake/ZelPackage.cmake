# The Debian package of the programs (CPack's DEB generator), made by `make package`:
#   /usr/bin/ZelServer, /usr/bin/ZelControlClient   launchers that keep each user's files in
#                                                   ~/.config/zelmora (packaging/deb/launcher.sh.in)
#   /usr/lib/zelmora/ZelServer, .../ZelControlClient  the programs themselves
#   /usr/bin/ZelBusSim, zelctl, zelweb and zelmqtt
#   desktop entries and icons (SVG, and PNG from 16 to 256 pixels made from it) of the two windows,
#   manual pages (written ones from packaging/man/ and zelctl/, help2man's for ZelBusSim), the
#   README, and the server, the browser seat and the MQTT gateway as systemd services, each with its own user
#   (packaging/deb/).
# CPack's install step builds nothing itself (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY): the
# `packagefiles` target builds exactly what the package ships, not every test and fuzz replay.
# The `package` test (in builds without sanitizers) builds the package and checks it
# (packaging/check-package).
set(zel_deb ${PROJECT_SOURCE_DIR}/packaging/deb)
set(zel_staging ${CMAKE_BINARY_DIR}/packaging)
set(zel_package_programs)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

foreach(program ZelServer ZelControlClient)
    install(TARGETS ${program} RUNTIME DESTINATION lib/zelmora)
    set(PROGRAM ${program})
    configure_file(${zel_deb}/launcher.sh.in ${zel_staging}/${program} @ONLY)
    install(PROGRAMS ${zel_staging}/${program} DESTINATION bin)
    list(APPEND zel_package_programs ${program})
endforeach()
foreach(program ZelBusSim zelctl zelweb zelmqtt)
    install(TARGETS ${program} RUNTIME DESTINATION bin)
    list(APPEND zel_package_programs ${program})
endforeach()

# Manual pages from each program's --help and --version, with what each program is.
set(zel_manual_name_ZelServer "bridge between TCP control clients and the panel bus converter")
set(zel_manual_name_ZelControlClient "the operator's window on the Zelmora panel bus")
set(zel_manual_name_ZelBusSim "simulated panel bus converter on a pseudo-terminal")
find_program(ZEL_HELP2MAN help2man)
set(zel_manual_pages)
foreach(program IN LISTS zel_package_programs)
    set(page ${zel_staging}/man/${program}.1)
    set(written_page ${PROJECT_SOURCE_DIR}/packaging/man/${program}.1)
    if(NOT EXISTS ${written_page})
        set(written_page ${PROJECT_SOURCE_DIR}/${program}/${program}.1)
    endif()
    if(EXISTS ${written_page})
        # A program with a manual page written for it ships that one.
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${zel_staging}/man
            COMMAND ${CMAKE_COMMAND} -E copy ${written_page} ${page}
            COMMAND gzip -9nf ${page}
            DEPENDS ${written_page}
            COMMENT "Manual page of ${program}"
            VERBATIM)
    elseif(ZEL_HELP2MAN)
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${zel_staging}/man
            COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${ZEL_HELP2MAN} --no-info --section=1 "--name=${zel_manual_name_${program}}"
                --output=${page} $<TARGET_FILE:${program}>
            COMMAND gzip -9nf ${page}
            DEPENDS ${program}
            COMMENT "Manual page of ${program}"
            VERBATIM)
    else()
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E echo "help2man is missing: make package installs it"
            COMMAND ${CMAKE_COMMAND} -E false)
    endif()
    list(APPEND zel_manual_pages ${page}.gz)
endforeach()
set(ZEL_PACKAGE_VERSION "${ZEL_RELEASE_VERSION}-${ZEL_PACKAGE_REVISION}")
# A package with a Debian revision keeps its changelog as changelog.Debian.gz.
configure_file(${zel_deb}/changelog.in ${zel_staging}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${zel_staging}/changelog.Debian.gz
    COMMAND gzip -9nkf ${zel_staging}/changelog.Debian
    DEPENDS ${zel_staging}/changelog.Debian)

# PNG icons beside the SVG ones, for menus that cannot draw SVG.
set(zel_icon_sizes 16 22 24 32 48 64 128 256)
find_program(ZEL_RSVG_CONVERT rsvg-convert)
set(zel_png_icons)
foreach(icon zelmora-server zelmora-controlclient)
    foreach(size IN LISTS zel_icon_sizes)
        set(png ${zel_staging}/icons/${size}x${size}/${icon}.png)
        if(ZEL_RSVG_CONVERT)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${zel_staging}/icons/${size}x${size}
                COMMAND ${ZEL_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${zel_deb}/${icon}.svg
                DEPENDS ${zel_deb}/${icon}.svg
                VERBATIM)
        else()
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E echo "rsvg-convert is missing: make package installs it"
                COMMAND ${CMAKE_COMMAND} -E false)
        endif()
        install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
        list(APPEND zel_png_icons ${png})
    endforeach()
endforeach()

# Everything the package holds: `make package` builds this, then runs CPack.
add_custom_target(packagefiles
    DEPENDS ${zel_package_programs} ${zel_manual_pages} ${zel_staging}/changelog.Debian.gz ${zel_png_icons})

install(FILES ${zel_manual_pages} DESTINATION share/man/man1)
install(FILES ${zel_deb}/zelmora-server.desktop ${zel_deb}/zelmora-controlclient.desktop
    DESTINATION share/applications)
install(FILES ${zel_deb}/zelmora-server.svg ${zel_deb}/zelmora-controlclient.svg
    DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${zel_deb}/copyright ${zel_staging}/changelog.Debian.gz
    DESTINATION share/doc/zelmora)
install(FILES ${zel_deb}/lintian-overrides DESTINATION share/lintian/overrides RENAME zelmora)
install(FILES ${zel_deb}/zelserver.service ${zel_deb}/zelweb.service ${zel_deb}/zelmqtt.service
    DESTINATION /lib/systemd/system)
install(FILES ${zel_deb}/zelmora.sysusers DESTINATION lib/sysusers.d RENAME zelmora.conf)
install(FILES ${zel_deb}/zelmora.tmpfiles DESTINATION lib/tmpfiles.d RENAME zelmora.conf)
install(FILES ${zel_deb}/zelserver.default DESTINATION /etc/default RENAME zelserver)
install(FILES ${zel_deb}/zelweb.default DESTINATION /etc/default RENAME zelweb)
install(FILES ${zel_deb}/zelmqtt.default DESTINATION /etc/default RENAME zelmqtt)
# Where the technician makes the browser seat's users file (zelweb --add-user).
install(DIRECTORY DESTINATION /etc/zelmora)
install(FILES ${zel_deb}/zelserver.logrotate DESTINATION /etc/logrotate.d RENAME zelserver)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelmora)
set(CPACK_PACKAGE_VERSION ${ZEL_RELEASE_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZEL_PACKAGE_REVISION})
set(CPACK_PACKAGE_CONTACT "Zelmora developers <zelmora@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control of a radio station's Zelmora panel bus")
set(CPACK_PACKAGE_DESCRIPTION "ZelServer relays the commands of any number of control clients over TCP
to the panel bus converter on a serial port; it runs with a window or as a
systemd service (zelserver.service). ZelControlClient is the operator's
window: scan the bus, operate routers, switches and antenna tuners, store
tuner presets and user configurations. zelweb is the browser seat: one
client of the bridge that serves a page to any number of operators'
browsers, with logins, as a service too (zelweb.service). zelmqtt puts the
panels on the station's MQTT broker, retained state, commands and Home
Assistant's discovery, as a service too (zelmqtt.service). zelctl commands
the panels from the command line, for scripts and station automation.
ZelBusSim simulates a converter with panels behind it on a pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst makes the service's user with adduser where systemd-sysusers is missing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# Qt draws the windows' SVG icons with its SVG icon engine; the windows ask for the face that
# fonts-comic-neue provides.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6, fonts-comic-neue")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zel_deb}/postinst ${zel_deb}/prerm ${zel_deb}/postrm ${zel_deb}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)

if(NOT ZEL_SANITIZE AND NOT ZEL_TSAN)
    add_test(NAME package COMMAND ${PROJECT_SOURCE_DIR}/packaging/check-package --build ${CMAKE_BINARY_DIR})
    set_tests_properties(package PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
