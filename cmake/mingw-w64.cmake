# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix-threads compilers):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# cmake/mingw-w64-i686.cmake includes this file for 32-bit Windows (build-win32/).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DEFINED LUMO_WIN_PROCESSOR)
  set(LUMO_WIN_PROCESSOR x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${LUMO_WIN_PROCESSOR})
set(_triple ${LUMO_WIN_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The binaries need nothing beyond a plain Windows: the C++ runtime and winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
# Wine runs the cross-built programs (test discovery, the Windows step of the test command).
# Debian's wine64 and wine32 packages keep their loaders out of PATH: wine64 runs 64-bit
# programs, wine (from wine32) 32-bit ones.
if(LUMO_WIN_PROCESSOR STREQUAL "i686")
  find_program(LUMO_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
else()
  find_program(LUMO_WINE NAMES wine64 wine PATHS /usr/lib/wine)
endif()
if(LUMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMO_WINE})
endif()
