# ZEL_FUZZ: a libFuzzer build (clang). Everything is compiled with the fuzzer's coverage
# instrumentation and the address and undefined-behaviour checks, so that libFuzzer sees the
# branches of the readers it drives; the targets in fuzz/ link the fuzzer's own main.
option(ZEL_FUZZ "Build the fuzz targets for libFuzzer (clang only)" OFF)
if(ZEL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "ZEL_FUZZ needs clang (configure with the fuzz preset)")
    endif()
    if(ZEL_SANITIZE)
        message(FATAL_ERROR "ZEL_FUZZ brings its own sanitizers: configure it without ZEL_SANITIZE")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
