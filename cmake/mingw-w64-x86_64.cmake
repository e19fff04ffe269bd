# Cross-build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build/windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DQUILLON_GUI=OFF
# The programs link the C and C++ runtimes and zlib statically, so the .exe needs only the
# DLLs every Windows has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLON_MINGW_PREFIX x86_64-w64-mingw32)
# The -posix flavour: std::thread and std::mutex without extra headers.
set(CMAKE_C_COMPILER ${QUILLON_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLON_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLON_MINGW_PREFIX}-windres)

# Libraries and headers come from the mingw-w64 sysroot only, never from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLON_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib from libz-mingw-w64-dev, the static archive rather than the import library of its DLL.
set(ZLIB_USE_STATIC_LIBS ON)

# CLI11 and nlohmann-json are header-only: small package files in header-only/ give their
# targets an include folder that holds copies of just those headers from the host's
# /usr/include, so the cross compiler never sees the host's C library headers.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/header-only)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/header-only)

# Static C, C++ and threads runtime: no libstdc++-6.dll, libgcc_s_seh-1.dll or
# libwinpthread-1.dll beside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Lets CMake run the cross-built programs at build and test time when wine is installed.
find_program(QUILLON_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUILLON_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLON_WINE})
endif()
