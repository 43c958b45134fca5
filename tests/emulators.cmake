# How the tests reach programs built for another system.
#
# qemu-user, for the cross builds (presets arm64, s390x): their toolchain files name it as
# CMAKE_CROSSCOMPILING_EMULATOR. The unit and whole-program tests are built for the target there,
# CTest runs each test program through the emulator, and the test support starts brimlet through
# it as well (support/target.cpp). A preload built for this machine (libfiu's) cannot enter the
# guest, so the tests that need one skip and say so; no_memory, built for the target, is handed
# to the guest through QEMU_SET_ENV. Nothing more is wired here.
#
# Wine, for the Windows build: preset windows runs its unit tests through cmake/wine-run, and
# preset wine, a native build, registers the whole-program tests again, named wine.*, against
# the brimlet.exe of build/windows. Tests under Wine share one wineserver and one temporary
# prefix, started before the first test and ended after the last (cmake/wine-run); every such
# test requires the fixture "wine".
set(BRIMLET_WINDOWS_BUILD "" CACHE PATH
    "A build directory of preset windows: run the whole-program tests against its brimlet.exe under Wine")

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
  # The zip for Windows users, made by cpack as CI makes it and checked as CI checks it.
  add_test(NAME windows.zip COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-windows-zip --make ${CMAKE_BINARY_DIR})
endif()

# Registers the tests of each target again, named wine.*, run against the Windows program. Their
# environment is a list, which gtest_discover_tests cannot carry: it is set by a script that CTest
# runs once the tests are listed.
function(brimlet_wine_program_tests)
  brimlet_wine_fixture()
  string(JOIN " " command ${brimlet_wine_run})
  set(environment
      "BRIMLET_TARGET=windows"
      "BRIMLET_COMMAND=${command} ${BRIMLET_WINDOWS_BUILD}/brimlet.exe"
      "BRIMLET_HELPER=${command} ${BRIMLET_WINDOWS_BUILD}/tests/helpers/brimlet_windows_helper.exe"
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
