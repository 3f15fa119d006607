# zel_add_version_resource(<target> FILE_VERSION <a.b.c.d> DESCRIPTION <text>)
# Compiles the program's version information into <target>: translation 0409 (U.S. English) with
# code page 04E4 (Windows-1252) and the standard string keys, read back by GetVersionInfo().
function(zel_add_version_resource target)
    cmake_parse_arguments(ARG "" "FILE_VERSION;DESCRIPTION;INTERNAL_NAME" "" ${ARGN})
    set(ZEL_FILE_VERSION "${ARG_FILE_VERSION}")
    set(ZEL_FILE_DESCRIPTION "${ARG_DESCRIPTION}")
    set(ZEL_INTERNAL_NAME "${ARG_INTERNAL_NAME}")
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_versionresource.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/versionresource.cpp.in ${output} @ONLY)
    target_sources(${target} PRIVATE ${output})
endfunction()
