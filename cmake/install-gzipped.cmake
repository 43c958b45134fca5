# brimlet_install_gzipped(SOURCE NAME DESTINATION): installs SOURCE (relative to the source tree)
# compressed as gzip -9n makes it, under NAME. Debian wants manual pages and changelogs so; the
# bytes do not depend on when or where they were built.
find_program(BRIMLET_GZIP gzip)
function(brimlet_install_gzipped source name destination)
  if(NOT BRIMLET_GZIP)
    message(FATAL_ERROR "gzip is needed to install ${source} compressed")
  endif()
  set(out ${PROJECT_BINARY_DIR}/gzipped/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/gzipped
    COMMAND ${BRIMLET_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${source} > ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  string(MAKE_C_IDENTIFIER "gzipped_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${destination})
endfunction()
