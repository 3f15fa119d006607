# Tests of zel_check_areas on small trees made here: each case is a tree, the full area list, the
# areas to build, and what the check must say (nothing: it passes without a word).
function(zel_add_area_check_test name files all_areas areas expected)
    set(tree ${CMAKE_BINARY_DIR}/areacheck/${name})
    file(REMOVE_RECURSE ${tree})
    foreach(file IN LISTS files)
        file(WRITE ${tree}/${file} "")
    endforeach()
    add_test(NAME areacheck_${name}
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} "-DALL_AREAS=${all_areas}" "-DAREAS=${areas}"
            -P ${PROJECT_SOURCE_DIR}/cmake/ZelAreas.cmake)
    if(expected)
        set_tests_properties(areacheck_${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
    else()
        set_tests_properties(areacheck_${name} PROPERTIES FAIL_REGULAR_EXPRESSION "CMake (Error|Warning)")
    endif()
endfunction()

set(zel_sample_tree "server/CMakeLists.txt;client/part/CMakeLists.txt;tests/part/CMakeLists.txt;tests/common/CMakeLists.txt;common/CMakeLists.txt;bench/CMakeLists.txt;fuzz/CMakeLists.txt")
zel_add_area_check_test(complete "${zel_sample_tree}" "server;client/part" "server;client/part" "")
zel_add_area_check_test(narrowed "${zel_sample_tree}" "server;client/part" "server"
    "ZEL_AREAS leaves out client/part")
zel_add_area_check_test(missing_folder "${zel_sample_tree};client/new/CMakeLists.txt" "server;client/part"
    "server;client/part" "The folder client/new has a CMakeLists.txt")
zel_add_area_check_test(orphan_tests "${zel_sample_tree};tests/new/CMakeLists.txt" "server;client/part"
    "server;client/part" "tests/new belongs to no area")
zel_add_area_check_test(unknown_area "${zel_sample_tree}" "server;client/part" "server;client/parts"
    "ZEL_AREAS names 'client/parts', which is no area")
