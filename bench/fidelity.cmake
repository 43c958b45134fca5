# bench/fidelity: the fidelity table of doc/prepare.md, over the bundled speech and the music clip and
# tone that prepare/ makes with sox (clips/ of the build directory). Needs brimlet-prepare's
# libraries (libsndfile, libsoxr), and sox for the old line.
if(TARGET brimlet_prepare_io)
  add_executable(fidelity ${CMAKE_CURRENT_LIST_DIR}/fidelity.cpp)
  target_link_libraries(fidelity PRIVATE brimlet_prepare_methods brimlet_prepare_io brimlet_warnings)
  if(TARGET brimlet_clips)
    add_dependencies(fidelity brimlet_clips)
  endif()
endif()
