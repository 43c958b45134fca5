# Run by CPack after the packages are made: CMake's -dbgsym package lists its files in md5sums by
# their paths on the build machine, and has no documentation folder. Rebuilt with relative paths
# and the folder as a link to the main package's, as Debian's own debug packages have it.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(ddeb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT ddeb MATCHES "-dbgsym.*\\.ddeb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/repair-dbgsym")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} -R "${ddeb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS "${tree}/DEBIAN/md5sums" sums)
  list(TRANSFORM sums REPLACE "  /.*-dbgsym/" "  ")
  list(JOIN sums "\n" sums)
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}\n")
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK brimlet "${tree}/usr/share/doc/brimlet-dbgsym" SYMBOLIC)
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build "${tree}" "${ddeb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
