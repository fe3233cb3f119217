# Shared part of the Linux cross builds: Debian's cross compilers for
# LINUX_CROSS_TRIPLET, the target's libraries under /usr/<triplet>, and
# qemu-user as the emulator through which ctest runs the test programs.
# Included by the toolchain file of each target, which sets the triplet and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${LINUX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LINUX_CROSS_TRIPLET}-g++)

set(LINUX_CROSS_ROOT /usr/${LINUX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${LINUX_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: the target's dynamic loader and shared libraries come from its root.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${LINUX_CROSS_QEMU} -L ${LINUX_CROSS_ROOT})
