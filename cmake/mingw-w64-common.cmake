# The MinGW-w64 cross compilers of VELQUORN_MINGW_PREFIX, for the toolchain
# files mingw-w64-x86_64.cmake and mingw-w64-i686.cmake.
# The posix thread model gives the test programs std::thread; the module
# itself starts no threads and links the runtime statically.
find_program(CMAKE_C_COMPILER NAMES ${VELQUORN_MINGW_PREFIX}-gcc-posix ${VELQUORN_MINGW_PREFIX}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELQUORN_MINGW_PREFIX}-g++-posix
             ${VELQUORN_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELQUORN_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VELQUORN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
