# 32-bit Windows with Debian's MinGW-w64 cross compilers (g++-mingw-w64-i686),
# the programs run under wine when tests run here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(zelm_mingw_triple i686-w64-mingw32)
# The win32 thread model: the runtime then needs no libwinpthread-1.dll.
set(CMAKE_C_COMPILER ${zelm_mingw_triple}-gcc-win32)
set(CMAKE_CXX_COMPILER ${zelm_mingw_triple}-g++-win32)
set(CMAKE_RC_COMPILER ${zelm_mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${zelm_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Users get the .exe and ZELM.dll, no compiler runtime DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Test programs, and programs CMake runs at build time, run under wine,
# through a wrapper that sets wine up quietly when nothing else has.
find_program(ZELM_WINE wine)
if(ZELM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../../tests/windows/wine-run.sh)
endif()
