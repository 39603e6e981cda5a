# Cross toolchain: 64-bit Windows binaries with mingw-w64 (posix threads), run by Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(VRK_WIDL x86_64-w64-mingw32-widl)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Debian keeps Wine's binaries out of PATH.
find_program(VRK_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VRK_WINE64)
    find_program(VRK_WINE64 wine64 REQUIRED)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${VRK_WINE64})
