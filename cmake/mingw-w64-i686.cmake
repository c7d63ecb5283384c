# Cross build for 32-bit x86 Windows with MinGW-w64 (i686); test programs run
# under 32-bit Wine, in a prefix of their own (WINEARCH=win32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELQUORN_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
