include(GoogleTest)

# zent_add_test(name SOURCES ... [LIBS ...]): one test executable per area, its cases
# registered with ctest one by one.
# A Windows build makes the test executables whose subject runs on Windows and whose files
# have Windows forms (tests/windows/excluded_under_wine.txt says what is left out and why).
set(ZENT_WINDOWS_TESTS
    logging_tests camera_tests keybinds_tests outside_text_tests host_settings_tests
    reliability_tests settings_tests hook_tests game_tests pattern_tests host_tests plugin_load_tests
    sandbox_tests detour_tests)

function(zent_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(left_out "")
  if(WIN32 AND NOT name IN_LIST ZENT_WINDOWS_TESTS)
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
