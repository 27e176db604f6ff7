# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers, in their
# POSIX threading flavour (std::thread and std::mutex need it).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# QUORVEL_WINDOWS_PREFIX names the folder the Windows builds of the
# libraries were installed into (scripts/build-windows.sh makes it); only
# there and in the compiler's own folder are libraries and headers looked
# for, never in the host's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QUORVEL_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${QUORVEL_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_TRIPLET})
if(DEFINED QUORVEL_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUORVEL_WINDOWS_PREFIX})
elseif(DEFINED ENV{QUORVEL_WINDOWS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{QUORVEL_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry the compiler's runtime (libstdc++, libgcc, winpthread)
# inside, so that they need no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Wine (and a user's cmd.exe) runs the tests: CTest starts them through it.
set(CMAKE_CROSSCOMPILING_EMULATOR wine CACHE STRING "runs the Windows test programs")
