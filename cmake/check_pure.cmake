# Holds pure code to what lets anything from firmware tools to the page compile it alone: it
# includes only its own headers and those of the pure code it builds on, the standard library
# headers that need no operating system, and the processors' intrinsics; and it leaves out what an
# older emscripten's C++ library lacks (<source_location>, std::views). Run by the build (cmake -P)
# over every file of a piece of pure code (pure.cmake):
#   -DWHAT=<its name in messages> -DFILES=<file;...> -DKNOWN=<the headers it may include;...>
#   -DALSO=<system headers it may include beyond the common ones;...>
#   -DSTAMP=<file written when all is well>
# Exceptions and run-time type information are held off by compiling it with them turned off,
# beside this check.

cmake_minimum_required(VERSION 3.25)

set(allowed_system_headers
  # the language and its types
  array bit bitset compare concepts cstddef cstdint climits cfloat limits initializer_list new
  type_traits utility
  # computation on memory
  algorithm cmath cstring functional iterator memory numeric optional span string string_view
  tuple variant vector
  # processor intrinsics, chosen at compile time and at run time
  immintrin.h arm_neon.h
  ${ALSO})

set(known_headers "")
foreach(header IN LISTS KNOWN)
  get_filename_component(name "${header}" NAME)
  list(APPEND known_headers "${name}")
endforeach()

set(faults "")
foreach(file IN LISTS FILES)
  # One list element a line: the characters a CMake list gives meaning to are set aside first.
  file(READ "${file}" text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\\" "<backslash>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    set(where "${file}:${line_number}")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      if(NOT CMAKE_MATCH_1 IN_LIST allowed_system_headers)
        string(APPEND faults "${where}: <${CMAKE_MATCH_1}> is not among the headers ${WHAT} "
                             "may use (of the system, or missing on some targets)\n")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      if(header MATCHES "/" OR NOT header IN_LIST known_headers)
        string(APPEND faults "${where}: \"${header}\" is not a header of ${WHAT} or of the pure "
                             "code it builds on\n")
      endif()
    endif()
    if(line MATCHES "(^|[^A-Za-z0-9_])views::")
      string(APPEND faults "${where}: std::views, which an older emscripten lacks\n")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "${WHAT} must stay pure:\n${faults}")
endif()
file(WRITE "${STAMP}" "")
