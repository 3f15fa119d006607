# Compiler settings every build shares beyond the warnings: warnings as errors where asked for,
# and the usual hardening of programs that are installed.

# CI's build turns this on (.ci/run); a developer's build keeps warnings as warnings, so a new
# compiler's new warning does not stop someone's local build.
option(ZEL_WERROR "Treat compiler warnings as errors" OFF)
if(ZEL_WERROR)
    add_compile_options(-Werror)
endif()

# Optimised builds without sanitizers are the ones that ship: fortified library calls, a stack
# protector, position-independent executables and full RELRO with immediate binding. The
# sanitizer and fuzz builds leave them out (fortify needs optimisation and fights the sanitizers).
if(NOT ZEL_SANITIZE AND NOT ZEL_TSAN AND NOT ZEL_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported()
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
