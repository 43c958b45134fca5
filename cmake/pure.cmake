# Pure code: what the page compiles with emscripten and every target builds, knowing nothing of
# files, libraries or the system. That it stays so is held by the build:
#
#   brimlet_hold_pure(<target> HEADERS <its headers...> [USES <pure targets...>]
#                     [ALSO <system headers...>])
#
# compiles the target's sources again without exceptions or run-time type information, with
# nothing to include from but the folders of its files and those of the pure targets it USES
# (held to pure.cmake themselves, before this one), and checks
# every file of it (check_pure.cmake) for headers of the system, headers of impure code, and what
# some targets' libraries lack; ALSO names standard headers it may use beyond the common ones.
# Whatever links the target waits for both, so a change that breaks either fails the build. The
# files checked are kept as the target's property BRIMLET_PURE_FILES, for those that use it.

function(brimlet_hold_pure target)
  cmake_parse_arguments(PARSE_ARGV 1 pure "" "" "HEADERS;USES;ALSO")
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(compiled)
  set(files)
  set(folders)
  foreach(file IN LISTS sources pure_HEADERS)
    if(NOT IS_ABSOLUTE "${file}")
      set(file ${dir}/${file})
    endif()
    if(file MATCHES "\\.cpp$")
      list(APPEND compiled ${file})
    endif()
    list(APPEND files ${file})
    get_filename_component(folder ${file} DIRECTORY)
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_target_properties(${target} PROPERTIES BRIMLET_PURE_FILES "${files}")
  set(known ${files})
  foreach(used IN LISTS pure_USES)
    get_target_property(used_files ${used} BRIMLET_PURE_FILES)
    list(APPEND known ${used_files})
  endforeach()

  add_library(${target}_pure OBJECT ${compiled})
  target_include_directories(${target}_pure PRIVATE ${folders})
  foreach(used IN LISTS pure_USES)
    target_include_directories(${target}_pure PRIVATE $<TARGET_PROPERTY:${used},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_options(${target}_pure PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${target}_pure PRIVATE brimlet_warnings)

  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_pure.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DWHAT=${target} "-DFILES=${files}" "-DKNOWN=${known}"
            "-DALSO=${pure_ALSO}" -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_pure.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/check_pure.cmake
    COMMENT "Checking that ${target} includes nothing of the system"
    VERBATIM)
  add_custom_target(${target}_pure_check DEPENDS ${stamp})
  add_dependencies(${target} ${target}_pure ${target}_pure_check)
endfunction()
