# The Debian package of the programs (CPack's DEB generator), made by `make package`:
#   /usr/bin/ZelServer, /usr/bin/ZelControlClient   launchers that keep each user's files in
#                                                   ~/.config/zelmora (packaging/deb/launcher.sh.in)
#   /usr/lib/zelmora/ZelServer, .../ZelControlClient  the programs themselves
#   /usr/bin/ZelBusSim (and zelctl, when it is built)
#   desktop entries and icons of the two windows, manual pages made from --help (help2man),
#   the README, and the server as a systemd service with its own user (packaging/deb/).
# The `package` test (in builds without sanitizers) builds the package and checks it
# (packaging/check-package).
set(zel_deb ${PROJECT_SOURCE_DIR}/packaging/deb)
set(zel_staging ${CMAKE_BINARY_DIR}/packaging)
set(zel_package_programs)

foreach(program ZelServer ZelControlClient)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION lib/zelmora)
        set(PROGRAM ${program})
        configure_file(${zel_deb}/launcher.sh.in ${zel_staging}/${program} @ONLY)
        install(PROGRAMS ${zel_staging}/${program} DESTINATION bin)
        list(APPEND zel_package_programs ${program})
    endif()
endforeach()
foreach(program ZelBusSim zelctl)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION bin)
        list(APPEND zel_package_programs ${program})
    endif()
endforeach()

# Manual pages from each program's --help and --version, with what each program is.
set(zel_manual_name_ZelServer "bridge between TCP control clients and the panel bus converter")
set(zel_manual_name_ZelControlClient "the operator's window on the Zelmora panel bus")
set(zel_manual_name_ZelBusSim "simulated panel bus converter on a pseudo-terminal")
find_program(ZEL_HELP2MAN help2man)
set(zel_manual_pages)
foreach(program IN LISTS zel_package_programs)
    set(page ${zel_staging}/man/${program}.1)
    set(written_page ${PROJECT_SOURCE_DIR}/${program}/${program}.1)
    if(EXISTS ${written_page})
        # A program with a manual page written for it (zelctl) ships that one.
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
configure_file(${zel_deb}/changelog.in ${zel_staging}/changelog @ONLY)
add_custom_command(OUTPUT ${zel_staging}/changelog.gz
    COMMAND gzip -9nkf ${zel_staging}/changelog
    DEPENDS ${zel_staging}/changelog)
# Everything the package holds: `make package` builds this, then runs CPack.
add_custom_target(packagefiles DEPENDS ${zel_package_programs} ${zel_manual_pages} ${zel_staging}/changelog.gz)

install(FILES ${zel_manual_pages} DESTINATION share/man/man1)
install(FILES ${zel_deb}/zelmora-server.desktop ${zel_deb}/zelmora-controlclient.desktop
    DESTINATION share/applications)
install(FILES ${zel_deb}/zelmora-server.svg ${zel_deb}/zelmora-controlclient.svg
    DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${zel_deb}/copyright ${zel_staging}/changelog.gz
    DESTINATION share/doc/zelmora)
install(FILES ${zel_deb}/zelserver.service DESTINATION /lib/systemd/system)
install(FILES ${zel_deb}/zelmora.sysusers DESTINATION lib/sysusers.d RENAME zelmora.conf)
install(FILES ${zel_deb}/zelserver.default DESTINATION /etc/default RENAME zelserver)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zelmora developers <zelmora@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control of a radio station's Zelmora panel bus")
set(CPACK_PACKAGE_DESCRIPTION "ZelServer relays the commands of any number of control clients over TCP
to the panel bus converter on a serial port; it runs with a window or as a
systemd service (zelserver.service). ZelControlClient is the operator's
window: scan the bus, operate routers, switches and antenna tuners, store
tuner presets and user configurations. ZelBusSim simulates a converter with
panels behind it on a pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst makes the service's user with adduser where systemd-sysusers is missing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# Qt draws the windows' SVG icons with its SVG icon engine.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zel_deb}/postinst ${zel_deb}/prerm ${zel_deb}/postrm ${zel_deb}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)

if(NOT ZEL_SANITIZE)
    add_test(NAME package COMMAND ${PROJECT_SOURCE_DIR}/packaging/check-package --build ${CMAKE_BINARY_DIR})
    set_tests_properties(package PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
