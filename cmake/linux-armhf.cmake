# The Linux programs for 32-bit ARM boards with a hardware floating point unit (ARMv7, Debian's
# armhf): 32-bit size_t and pointers.
set(KELBRIN_CROSS_PROCESSOR armv7l)
set(KELBRIN_CROSS_TRIPLET arm-linux-gnueabihf)
set(KELBRIN_CROSS_QEMU arm)
set(KELBRIN_CROSS_QEMU_CPU max)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# A 64-bit time_t (and file offsets, which glibc requires with it), as Debian's armhf has from
# trixie on: the hub's clock and its clients' expiry then run past January 2038. No library that
# the programs link passes a time_t across its interface.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
