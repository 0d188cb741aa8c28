# The Windows program: a 32-bit console executable.
set(KELBRIN_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
