# bench/battery: the table of doc/prepare.md and the README's summary, over the real recordings of
# bench/recordings.tsv (made by bench/make-recordings from the group sound of tools/prerequisites).
# Needs brimlet-prepare's libraries (libsndfile, libsoxr).
if(TARGET brimlet_prepare_io)
  add_executable(battery ${CMAKE_CURRENT_LIST_DIR}/battery.cpp)
  target_link_libraries(battery PRIVATE brimlet_prepare_methods brimlet_prepare_io brimlet_warnings)
  target_compile_definitions(battery PRIVATE
    BRIMLET_RECORDINGS_TABLE="${CMAKE_CURRENT_LIST_DIR}/recordings.tsv"
    BRIMLET_BOARDS_TABLE="${PROJECT_SOURCE_DIR}/players/common/boards.tsv")
endif()
