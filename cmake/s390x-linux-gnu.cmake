# Cross build for 64-bit IBM Z Linux, a big-endian CPU, with Debian's cross
# compiler (g++-s390x-linux-gnu); ctest runs the tests under qemu-user
# (qemu-user):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LINUX_CROSS_TRIPLET s390x-linux-gnu)
set(LINUX_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
