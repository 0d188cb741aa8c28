# The Linux programs for 64-bit ARM boards (Raspberry Pi 3 and later with a 64-bit system).
set(KELBRIN_CROSS_PROCESSOR aarch64)
set(KELBRIN_CROSS_TRIPLET aarch64-linux-gnu)
set(KELBRIN_CROSS_QEMU aarch64)
# The programs sign their return addresses (-mbranch-protection): QEMU's own signing algorithm
# checks them as the processor does, several times faster than the architecture's QARMA.
set(KELBRIN_CROSS_QEMU_CPU "max,pauth-impdef=on")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
