# What every cross build with one of Debian's cross compilers shares. The including toolchain
# file sets brimlet_triple (the GNU triple, e.g. aarch64-linux-gnu) and brimlet_qemu (the
# qemu-user program for that processor) first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${brimlet_triple}-gcc)  # GoogleTest's project enables C as well
set(CMAKE_CXX_COMPILER ${brimlet_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${brimlet_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the target's tests through this; -L finds the target's loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR ${brimlet_qemu} -L /usr/${brimlet_triple})
