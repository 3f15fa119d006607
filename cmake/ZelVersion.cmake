# The release every program belongs to is the project's version (its ProductVersion); the package
# carries it with the Debian revision below.
set(ZEL_RELEASE_VERSION "${PROJECT_VERSION}")
set(ZEL_PACKAGE_REVISION 1)
# Each program's version information, set here once. The program and the tests that build its
# windows carry the same, so a window title or --version checked by a test follows a change here.
set(ZEL_VERSION_ZelControlClient "0.20.0.108")
set(ZEL_DESCRIPTION_ZelControlClient "Zelmora Control Client")
set(ZEL_VERSION_ZelServer "0.1.0.21")
set(ZEL_DESCRIPTION_ZelServer "Zelmora Control Server")
set(ZEL_VERSION_ZelBusSim "${PROJECT_VERSION}.0")
set(ZEL_DESCRIPTION_ZelBusSim "Zelmora bus simulator")
set(ZEL_VERSION_zelctl "${PROJECT_VERSION}.0")
set(ZEL_DESCRIPTION_zelctl "Zelmora command-line client")
set(ZEL_VERSION_zelweb "${PROJECT_VERSION}.0")
set(ZEL_DESCRIPTION_zelweb "Zelmora browser seat")
set(ZEL_VERSION_zelmqtt "${PROJECT_VERSION}.0")
set(ZEL_DESCRIPTION_zelmqtt "Zelmora MQTT gateway")

# zel_add_version_resource(<target> PROGRAM <program>)
# zel_add_version_resource(<target> FILE_VERSION <a.b.c.d> DESCRIPTION <text> INTERNAL_NAME <name>)
# Compiles version information into <target>: the version of <program> above, or the values given.
# Translation 0409 (U.S. English) with code page 04E4 (Windows-1252) and the standard string keys;
# the generated file registers it before main() runs, and GetVersionInfo() reads it back.
function(zel_add_version_resource target)
    cmake_parse_arguments(ARG "" "PROGRAM;FILE_VERSION;DESCRIPTION;INTERNAL_NAME" "" ${ARGN})
    if(ARG_PROGRAM)
        if(NOT DEFINED ZEL_VERSION_${ARG_PROGRAM})
            message(FATAL_ERROR "zel_add_version_resource(${target}): no version is set for the program "
                "'${ARG_PROGRAM}' in cmake/ZelVersion.cmake")
        endif()
        set(ARG_FILE_VERSION "${ZEL_VERSION_${ARG_PROGRAM}}")
        set(ARG_DESCRIPTION "${ZEL_DESCRIPTION_${ARG_PROGRAM}}")
        set(ARG_INTERNAL_NAME "${ARG_PROGRAM}")
    endif()
    set(ZEL_FILE_VERSION "${ARG_FILE_VERSION}")
    set(ZEL_FILE_DESCRIPTION "${ARG_DESCRIPTION}")
    set(ZEL_INTERNAL_NAME "${ARG_INTERNAL_NAME}")
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_versionresource.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/versionresource.cpp.in ${output} @ONLY)
    target_sources(${target} PRIVATE ${output})
endfunction()
