# Cross-compiles the native Windows console program with Debian's mingw-w64 (the POSIX threading
# variant, g++-mingw-w64-x86-64-posix). Programs built here run on this machine through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRIMLET_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRIMLET_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIMLET_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIMLET_MINGW_PREFIX}-windres)

# GCC does not align the stack for AVX on 64-bit Windows (its bug 54412), so an aligned move of a
# spilled 256-bit register could fault; the assembler makes every such move an unaligned one.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

set(CMAKE_FIND_ROOT_PATH /usr/${BRIMLET_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through Wine, one wineserver and one temporary prefix for the whole test run.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run "--session=${CMAKE_BINARY_DIR}/wine-session")
