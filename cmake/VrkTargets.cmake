# Build conventions shared by every module.
#
# A module is a folder with:
#   *.cpp          portable sources, in both trees
#   win/*.cpp      Windows-only sources (Windows tree)
#   tests/*.cpp    one GoogleTest executable, <module>_tests, registered as one CTest test
#   tests/win/*.cpp  Windows-only tests, added to the same executable
#   tests/support/*.cpp  test-support library <module>_testsupport that other modules' tests reuse
#   fuzz/<name>.cpp  one libFuzzer target each (clang tree), corpus in fuzz/corpus/<name>/
#   bench/<name>.cpp one Google Benchmark executable each (native tree), also run
#                    once in its short mode as a CTest test (no timing is judged)

set(VRK_WARNINGS -Wall -Wextra)
if(VRK_WERROR)
    list(APPEND VRK_WARNINGS -Werror)
endif()

if(VRK_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(VRK_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(WIN32)
    # Each deliverable stands alone: no libstdc++/libgcc/winpthread DLLs beside it.
    add_link_options(-static -static-libgcc -static-libstdc++)
    add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
        add_library(GTest::gtest_main ALIAS gtest_main)
        add_library(GTest::gmock ALIAS gmock)
    endif()
    # What every Windows test program shares: starting helper processes, and its entry.
    add_library(vrk_wintestsupport STATIC
        ${PROJECT_SOURCE_DIR}/vrk/tests/support/win/ProcessStart.cpp)
    target_compile_options(vrk_wintestsupport PRIVATE ${VRK_WARNINGS})
    target_include_directories(vrk_wintestsupport PUBLIC ${PROJECT_SOURCE_DIR})
    add_library(vrk_test_main STATIC ${PROJECT_SOURCE_DIR}/vrk/tests/support/win/TestMain.cpp)
    target_link_libraries(vrk_test_main PUBLIC vrk_wintestsupport gmock gtest)
    set(VRK_GTEST_MAIN vrk_test_main)
    set(VRK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
else()
    find_package(GTest REQUIRED)
    set(VRK_GTEST_MAIN GTest::gtest_main GTest::gmock)
    find_package(benchmark QUIET)
endif()

# Environment every test needs: under Wine, the tree's private prefix.
function(vrk_test_environment test)
    if(WIN32)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
            "WINEPREFIX=${VRK_WINEPREFIX}" "WINEDEBUG=-all")
    endif()
endfunction()

function(vrk_target_defaults target)
    target_compile_options(${target} PRIVATE ${VRK_WARNINGS})
    # Source locations a binary carries (traces, checks) name files relative to the
    # tree, never the build machine's folders.
    target_compile_options(${target} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# vrk_add_test(<name> SOURCES ... [LIBS ...] [PART <test> <gtest-filter>]): one gtest
# executable, one CTest test. PART makes the cases the filter selects a CTest test of
# their own, <test>, and leaves the others to <name>: the halves of a long program can
# then run beside each other.
function(vrk_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PART" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    vrk_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${VRK_GTEST_MAIN})
    if(ARG_PART)
        list(LENGTH ARG_PART part_length)
        if(NOT part_length EQUAL 2)
            message(FATAL_ERROR "vrk_add_test(${name}): PART takes a test name and a gtest filter")
        endif()
        list(GET ARG_PART 0 part)
        list(GET ARG_PART 1 filter)
        add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 --gtest_filter=-${filter})
        add_test(NAME ${part} COMMAND ${name} --gtest_brief=1 --gtest_filter=${filter})
        set(tests ${name} ${part})
    else()
        add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
        set(tests ${name})
    endif()
    set_property(TARGET ${name} PROPERTY VRK_TESTS ${tests})
    foreach(test IN LISTS tests)
        # A hung test must fail the run, not stall it.
        set_tests_properties(${test} PROPERTIES TIMEOUT 600)
        vrk_test_environment(${test})
    endforeach()
endfunction()

# Test lanes (Windows tree). A test program that plugs printers into the simulated USB
# bus, which every process of a Wine prefix sees, or that registers COM servers, writes
# the current user's settings or needs the keyboard focus, runs in a lane: scripts/lane
# gives it a Wine prefix and an Xvfb display of its own, so it runs beside the other
# lanes and the tree's other tests. ctest schedules them: each lane test asks for one
# of the tree's lane slots (a resource group), and the file of lane slots written
# here, which the tree's test file names, declares VRK_TEST_LANES of them, so no more
# lanes run at once whatever ctest's -j, and a lane that ends takes the next suite at
# once. Three by default: each is a whole Wine system with a display and a simulated
# printer, mostly waiting on the printer's timing, and three keep a shared machine's
# cores for the build and the other tests.
set(VRK_TEST_LANES 3 CACHE STRING "How many test lanes ctest runs at once (Windows tree)")
if(WIN32)
    set(slots)
    foreach(number RANGE 1 ${VRK_TEST_LANES})
        list(APPEND slots "{\"id\": \"${number}\", \"slots\": 1}")
    endforeach()
    list(JOIN slots ", " slots)
    set(VRK_LANE_SPEC_FILE ${CMAKE_BINARY_DIR}/lanes.json)
    file(CONFIGURE OUTPUT ${VRK_LANE_SPEC_FILE} CONTENT
        "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"lanes\": [${slots}]}]}\n")
    # Every ctest run of the tree, one test by hand included, takes it from here
    # (ctest without that file would ignore the groups and run as many lanes as -j).
    set(CTEST_RESOURCE_SPEC_FILE ${VRK_LANE_SPEC_FILE})
endif()

# vrk_run_in_lanes(<target> [TIMEOUT <seconds>]): the target's tests run in a lane.
# Where ctest has no times of its own yet (a fresh tree), it starts the tests of the
# highest COST first; a suite that needs a time-out beyond ctest's default is a long
# one, so its time-out stands as its rough cost, ahead of the others (one minute each),
# and ahead of the tree's quick tests outside the lanes. After one run ctest's own
# measured times take over.
function(vrk_run_in_lanes target)
    cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
    if(NOT WIN32)
        return()
    endif()
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
        ${PROJECT_SOURCE_DIR}/scripts/lane ${CMAKE_BINARY_DIR}/lanes)
    get_property(tests TARGET ${target} PROPERTY VRK_TESTS)
    set(cost 60)
    if(ARG_TIMEOUT)
        set(cost ${ARG_TIMEOUT})
    endif()
    foreach(test IN LISTS tests)
        set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS lanes:1 COST ${cost} LABELS lane)
        if(ARG_TIMEOUT)
            set_tests_properties(${test} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
        endif()
    endforeach()
endfunction()

# vrk_add_benches(<dir> LIBS ...): bench_<name> for each <dir>/bench/<name>.cpp. Each
# is registered as the test bench_<name>_short: one round of every case, which
# checks that the cases run and that their output checks out, and times nothing.
#
# Windows tree: each <dir>/bench/win/<name>.cpp becomes bench_<name> (no Google
# Benchmark there: it measures with PageBaseline.h and prints its own lines), run
# under Wine once in its short mode as bench_<name>_short. One that plugs printers
# into the simulated USB bus runs in a lane (vrk_run_in_lanes on its target).
function(vrk_add_benches dir)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    if(WIN32)
        file(GLOB win_benches CONFIGURE_DEPENDS ${dir}/bench/win/*.cpp)
        foreach(bench_source IN LISTS win_benches)
            get_filename_component(bench ${bench_source} NAME_WE)
            add_executable(bench_${bench} ${bench_source})
            vrk_target_defaults(bench_${bench})
            target_link_libraries(bench_${bench} PRIVATE ${ARG_LIBS})
            add_test(NAME bench_${bench}_short COMMAND bench_${bench})
            set_property(TARGET bench_${bench} PROPERTY VRK_TESTS bench_${bench}_short)
            set_tests_properties(bench_${bench}_short PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
            vrk_test_environment(bench_${bench}_short)
            set_property(TEST bench_${bench}_short APPEND PROPERTY ENVIRONMENT
                "VRK_BENCH_ROUNDS=1")
        endforeach()
        return()
    endif()
    if(NOT benchmark_FOUND OR VRK_SANITIZE)
        return()
    endif()
    file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
    foreach(bench_source IN LISTS benches)
        get_filename_component(bench ${bench_source} NAME_WE)
        add_executable(bench_${bench} ${bench_source})
        vrk_target_defaults(bench_${bench})
        target_link_libraries(bench_${bench} PRIVATE ${ARG_LIBS} benchmark::benchmark)
        add_test(NAME bench_${bench}_short COMMAND bench_${bench})
        set_tests_properties(bench_${bench}_short PROPERTIES
            ENVIRONMENT "VRK_BENCH_ROUNDS=1" TIMEOUT 600 RUN_SERIAL TRUE)
    endforeach()
endfunction()

# vrk_add_fuzzers(<dir> <libs>...): each <dir>/fuzz/<name>.cpp becomes fuzz_<name>,
# linked with the libraries, with two CTest tests: replaying its committed corpus
# <dir>/fuzz/corpus/<name>/ (the regression test) and a bounded run that looks for
# new findings, writing new inputs only into the build tree. Extra libFuzzer flags
# of a target (say -max_len) go one per line into <dir>/fuzz/<name>.flags.
function(vrk_add_fuzzers src)
    if(NOT VRK_FUZZ)
        return()
    endif()
    file(GLOB fuzzers CONFIGURE_DEPENDS ${src}/fuzz/*.cpp)
    foreach(fuzzer_source IN LISTS fuzzers)
        get_filename_component(fuzzer ${fuzzer_source} NAME_WE)
        set(target fuzz_${fuzzer})
        add_executable(${target} ${fuzzer_source})
        vrk_target_defaults(${target})
        target_link_libraries(${target} PRIVATE ${ARGN})
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        set(corpus ${src}/fuzz/corpus/${fuzzer})
        set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${fuzzer})
        file(MAKE_DIRECTORY ${work})
        set(flags)
        if(EXISTS ${src}/fuzz/${fuzzer}.flags)
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                ${src}/fuzz/${fuzzer}.flags)
            file(STRINGS ${src}/fuzz/${fuzzer}.flags flags)
        endif()
        add_test(NAME ${target}_replay COMMAND ${target} -runs=0 ${flags} ${corpus})
        add_test(NAME ${target}_run COMMAND ${target}
            -max_total_time=${VRK_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 ${flags}
            -artifact_prefix=${work}/ ${work} ${corpus})
    endforeach()
endfunction()

function(vrk_module name dir)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    set(src ${PROJECT_SOURCE_DIR}/${dir})

    file(GLOB sources CONFIGURE_DEPENDS ${src}/*.cpp)
    # win/ holds a module's Win32 code, posix/ what the native build has in its place.
    if(WIN32)
        file(GLOB platform_sources CONFIGURE_DEPENDS ${src}/win/*.cpp)
    else()
        file(GLOB platform_sources CONFIGURE_DEPENDS ${src}/posix/*.cpp)
    endif()
    list(APPEND sources ${platform_sources})
    if(sources)
        add_library(${name} STATIC ${sources})
        vrk_target_defaults(${name})
        target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    else()
        # A module whose sources have not landed yet still links its dependencies.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    endif()

    set(support_libs)
    foreach(dep IN LISTS ARG_DEPENDS)
        if(TARGET ${dep}_testsupport)
            list(APPEND support_libs ${dep}_testsupport)
        endif()
    endforeach()
    file(GLOB support_sources CONFIGURE_DEPENDS ${src}/tests/support/*.cpp)
    if(support_sources)
        add_library(${name}_testsupport STATIC ${support_sources})
        vrk_target_defaults(${name}_testsupport)
        target_link_libraries(${name}_testsupport PUBLIC ${name} ${support_libs})
        list(APPEND support_libs ${name}_testsupport)
    endif()

    file(GLOB test_sources CONFIGURE_DEPENDS ${src}/tests/*.cpp)
    if(WIN32)
        file(GLOB win_tests CONFIGURE_DEPENDS ${src}/tests/win/*.cpp)
        list(APPEND test_sources ${win_tests})
    endif()
    if(test_sources)
        vrk_add_test(${name}_tests SOURCES ${test_sources} LIBS ${name} ${support_libs})
        target_compile_definitions(${name}_tests PRIVATE
            VRK_TEST_DATA_DIR="${src}/tests/data")
    endif()

    vrk_add_fuzzers(${src} ${name} ${support_libs})

    vrk_add_benches(${src} LIBS ${name} ${support_libs})
endfunction()

# vrk_add_typelib(<name> <idl>): widl makes <name>.tlb, <name>.h and <name>_i.c in
# the current binary dir; a .rc there can embed the .tlb as a TYPELIB resource.
# Sets <name>_IID_SOURCE in the caller's scope; target <name>_typelib builds them.
function(vrk_add_typelib name idl)
    set(out ${CMAKE_CURRENT_BINARY_DIR})
    set(widl_flags --win64 -I/usr/include/wine/wine/windows
        -L/usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
    add_custom_command(
        OUTPUT ${out}/${name}.tlb ${out}/${name}.h ${out}/${name}_i.c
        COMMAND ${VRK_WIDL} ${widl_flags} -t -o ${out}/${name}.tlb ${idl}
        COMMAND ${VRK_WIDL} ${widl_flags} -h -o ${out}/${name}.h ${idl}
        COMMAND ${VRK_WIDL} ${widl_flags} -u -o ${out}/${name}_i.c ${idl}
        DEPENDS ${idl}
        COMMENT "widl ${name}.idl")
    add_custom_target(${name}_typelib DEPENDS ${out}/${name}.tlb ${out}/${name}.h)
    set(${name}_IID_SOURCE ${out}/${name}_i.c PARENT_SCOPE)
    # windres finds the .tlb next to the generated files.
    set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc APPEND PROPERTY
        OBJECT_DEPENDS ${out}/${name}.tlb)
endfunction()
