# Cross build for 32-bit Windows with Debian's mingw-w64 (the posix-threads compilers):
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# The same build as 64-bit; the exports keep the C calling convention (the caller removes the
# arguments) and their undecorated names (LumoSDK.def).
set(LUMO_WIN_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
