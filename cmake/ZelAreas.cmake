# zel_check_areas(<source dir> <all areas> <areas to build>)
# An area is a folder that builds a part of the programs: one holding a CMakeLists.txt, at most two
# levels down, other than common/, tests/, bench/, fuzz/ and build/. The configure step stops when
#   - an area of the tree is missing from the list of all areas: its program and its tests would
#     be left out of every build without a word;
#   - a folder of tests/ (other than common/ and support/) belongs to no area of that last name:
#     its tests would never be built;
#   - the areas to build name a folder that is no area.
# Areas left out of a narrowed build are named in a warning.
#
# Also runs as a script, for its own test:
#   cmake -DSOURCE_DIR=<dir> -DALL_AREAS=<list> -DAREAS=<list> -P ZelAreas.cmake
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()

function(zel_check_areas source_dir all_areas areas)
    # A folder added later makes the build configure again and meet the check.
    set(recheck CONFIGURE_DEPENDS)
    if(CMAKE_SCRIPT_MODE_FILE)
        set(recheck)
    endif()
    file(GLOB area_lists RELATIVE ${source_dir} ${recheck}
        ${source_dir}/*/CMakeLists.txt ${source_dir}/*/*/CMakeLists.txt)
    set(found)
    foreach(area_list IN LISTS area_lists)
        get_filename_component(area ${area_list} DIRECTORY)
        if(area MATCHES "^(common|tests|bench|fuzz|build)(/|$)")
            continue()
        endif()
        list(APPEND found ${area})
        if(NOT area IN_LIST all_areas)
            message(FATAL_ERROR "The folder ${area} has a CMakeLists.txt but is missing from ZEL_ALL_AREAS "
                "in the root CMakeLists.txt: its program and tests would not be built. Add it there.")
        endif()
    endforeach()

    set(test_names common support)
    foreach(area IN LISTS all_areas)
        get_filename_component(name ${area} NAME)
        list(APPEND test_names ${name})
    endforeach()
    file(GLOB test_lists RELATIVE ${source_dir}/tests ${recheck} ${source_dir}/tests/*/CMakeLists.txt)
    foreach(test_list IN LISTS test_lists)
        get_filename_component(name ${test_list} DIRECTORY)
        if(NOT name IN_LIST test_names)
            message(FATAL_ERROR "tests/${name} belongs to no area of ZEL_ALL_AREAS (tests/<name> follows the "
                "area whose last folder is <name>): its tests would never be built.")
        endif()
    endforeach()

    foreach(area IN LISTS areas)
        if(NOT area IN_LIST found)
            message(FATAL_ERROR "ZEL_AREAS names '${area}', which is no area of the tree. "
                "The areas are: ${all_areas}")
        endif()
    endforeach()
    set(left_out ${all_areas})
    if(areas)
        list(REMOVE_ITEM left_out ${areas})
    endif()
    if(left_out)
        message(WARNING "ZEL_AREAS leaves out ${left_out}: their programs and tests are not built. "
            "Configure with -UZEL_AREAS to build every area.")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    zel_check_areas("${SOURCE_DIR}" "${ALL_AREAS}" "${AREAS}")
endif()
