# The Linux programs for 64-bit ARM boards (Raspberry Pi 3 and later with a 64-bit system).
set(KELBRIN_CROSS_PROCESSOR aarch64)
set(KELBRIN_CROSS_TRIPLET aarch64-linux-gnu)
set(KELBRIN_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
