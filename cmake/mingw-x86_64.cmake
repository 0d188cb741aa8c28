# A 64-bit build of the Windows program, tested under Wine where 32-bit code cannot run.
set(KELBRIN_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
