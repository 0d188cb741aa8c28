# Cross build of the Linux programs for an ARM board with Debian's cross compiler for the GNU
# triplet that the including toolchain file names in KELBRIN_CROSS_TRIPLET, against Debian's own
# libraries of that architecture (multiarch, in /usr/lib/<triplet>). The tests run under QEMU's
# user mode, which finds the target's loader and libraries where multiarch put them (libc6 and
# libstdc++6 of the architecture), as on the board itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KELBRIN_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${KELBRIN_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${KELBRIN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KELBRIN_CROSS_TRIPLET}-g++)

# The target's libraries and CMake packages are found in the multiarch folders below /usr (named by
# CMAKE_LIBRARY_ARCHITECTURE) and the cross compiler's runtime below /usr/<triplet>; the programs
# that the build runs are this machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${KELBRIN_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# QEMU_CPU (KELBRIN_CROSS_QEMU_CPU) reaches the programs that the tests start in turn, which the
# kernel hands to QEMU through binfmt_misc, by their environment.
set(KELBRIN_QEMU_ENVIRONMENT "QEMU_CPU=${KELBRIN_CROSS_QEMU_CPU}")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ${KELBRIN_QEMU_ENVIRONMENT} /usr/bin/qemu-${KELBRIN_CROSS_QEMU}-static)
