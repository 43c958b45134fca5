# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; tests run under
# qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(brimlet_triple aarch64-linux-gnu)
set(brimlet_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
