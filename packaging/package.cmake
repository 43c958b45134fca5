# Packages: `cpack` in a build directory. On Debian, one package with the programs and their
# manual pages, to Debian's policy (lintian clean), and a -dbgsym package beside it with the debug
# information stripped from them; its dependencies come from the libraries the programs are linked
# to. On Windows, the zip that CMakeLists.txt fills: brimlet.exe, its debug information, a README
# and the licence.
set(BRIMLET_MAINTAINER "the brimlet developers <developers@brimlet.example>")

if(NOT WIN32)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Debian keeps the licence as a machine-readable copyright file and wants a changelog; both,
  # like the manual pages, go in compressed as gzip -9n makes them (no name, no time: the same
  # bytes every build).
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  file(STRINGS packaging/changelog brimlet_changelog_head LIMIT_COUNT 1)
  if(NOT brimlet_changelog_head MATCHES "^brimlet \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog does not start with version ${PROJECT_VERSION}: "
                        "add its entry")
  endif()
  brimlet_install_gzipped(packaging/changelog changelog.gz ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME brimlet)
set(CPACK_PACKAGE_VENDOR "the brimlet developers")
set(CPACK_PACKAGE_CONTACT "${BRIMLET_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn 8-bit recordings into streams for one-bit players")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRIMLET_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Stripped programs; their debug information goes into brimlet-dbgsym (a .ddeb), found by
  # build ID. CPack strips them itself once it has taken that information out.
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/repair-dbgsym.cmake)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "brimlet turns every *.wav of a directory into a two-level run-length\n"
      "BIT stream beside it, for a beeper or a microcontroller pin to play.\n"
      "brimlet-preview plays a BIT stream back into a WAV file at the rate\n"
      "of its recording. brimlet-prepare makes, from any recording, the\n"
      "8-bit WAV file whose stream plays best on a pin. brimlet-image\n"
      "writes a stream into a board's ready player (Raspberry Pi Pico,\n"
      "Arduino Uno or Mega, ATtiny85), as the .uf2 or .hex the board takes.")
  string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
endif()
include(CPack)
