# Cross build for s390x Linux, a big-endian processor, with Debian's g++-s390x-linux-gnu; tests
# run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(brimlet_triple s390x-linux-gnu)
set(brimlet_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
