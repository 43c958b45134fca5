# Tests under Wine share one wineserver and one temporary prefix, started before the first test
# and ended after the last (cmake/wine-run); every such test requires the fixture "wine".
set(BRIMLET_WINDOWS_BUILD "" CACHE PATH
    "A build directory of preset windows: run the end-to-end tests against its brimlet.exe under Wine")

set(brimlet_wine_run ${PROJECT_SOURCE_DIR}/cmake/wine-run "--session=${CMAKE_BINARY_DIR}/wine-session")

function(brimlet_wine_fixture)
  add_test(NAME wine.start COMMAND ${brimlet_wine_run} --start)
  add_test(NAME wine.stop COMMAND ${brimlet_wine_run} --stop)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
endfunction()

set(brimlet_emulator_properties "")
if(CMAKE_CROSSCOMPILING AND WIN32)
  brimlet_wine_fixture()
  set(brimlet_emulator_properties FIXTURES_REQUIRED wine)
  # Lists a directory as Windows does, sets attributes, holds a file open: for the Wine run.
  add_executable(brimlet_windows_helper windows_helper.cpp)
  target_link_libraries(brimlet_windows_helper PRIVATE brimlet_parts brimlet_warnings)
  # The zip for Windows users, made by cpack as CI makes it and checked as CI checks it.
  add_test(NAME windows.zip COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-windows-zip --make ${CMAKE_BINARY_DIR})
endif()

# Registers the tests of each target again, named wine.*, run against the Windows program. Their
# environment is a list, which gtest_discover_tests cannot carry: it is set by a script that CTest
# runs once the tests are listed.
function(brimlet_wine_end_to_end)
  brimlet_wine_fixture()
  string(JOIN " " command ${brimlet_wine_run})
  set(environment
      "BRIMLET_TARGET=windows"
      "BRIMLET_COMMAND=${command} ${BRIMLET_WINDOWS_BUILD}/brimlet.exe"
      "BRIMLET_HELPER=${command} ${BRIMLET_WINDOWS_BUILD}/tests/brimlet_windows_helper.exe"
      "BRIMLET_EXAMPLES=${PROJECT_SOURCE_DIR}/examples")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/wine_properties.cmake)
  file(WRITE ${script} "")
  foreach(target ${ARGN})
    gtest_discover_tests(${target} TEST_PREFIX wine. TEST_LIST wine_${target}_tests)
    file(APPEND ${script}
         "set_tests_properties(\${wine_${target}_tests} PROPERTIES ENVIRONMENT \"${environment}\" FIXTURES_REQUIRED wine)\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
