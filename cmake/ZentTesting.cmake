include(GoogleTest)

# zent_add_test(name SOURCES ... [LIBS ...]): a test executable of the folder, its cases
# registered with ctest one by one; it is named for the folder's path (tests/host/detour/:
# host_detour_tests).
# A Windows build makes every test executable but those named here, whose subject has no
# Windows form (tests/scripts/excluded_under_wine.txt says what else is left out and why).
set(ZENT_LINUX_ONLY_TESTS src_plugin_allocation_tests)

function(zent_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(left_out "")
  if(WIN32 AND name IN_LIST ZENT_LINUX_ONLY_TESTS)
    set(left_out EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${left_out} ${ARG_SOURCES})
  zent_strict(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE ZENT_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                             ZENT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT left_out)
    # Under wine a case gets less time: scripts/windows-run runs again one whose wine process
    # hung.
    if(CMAKE_CROSSCOMPILING)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()
