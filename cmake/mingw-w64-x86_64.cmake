# Cross toolchain for 64-bit Windows with Debian's mingw-w64 (posix thread model).
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix thread model is the one whose libstdc++ has std::thread, std::mutex
# and std::condition_variable (through winpthreads); the win32 model lacks them
# in GCC 12. Everything is linked statically, so an .exe needs only system DLLs
# (KERNEL32, msvcrt, ...) and runs on a bare Windows or a fresh wine prefix.
# GCC 12's libstdc++ has no <format>: use snprintf or streams.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Headers and libraries come from the mingw-w64 sysroot only; programs (code
# generators and the like) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CXX_STANDARD 20 CACHE STRING "")
set(CMAKE_CXX_STANDARD_REQUIRED ON CACHE BOOL "")
set(CMAKE_CXX_EXTENSIONS OFF CACHE BOOL "")

# -static pulls libstdc++, libgcc and winpthreads in, so no libstdc++-6.dll,
# libgcc_s_seh-1.dll or libwinpthread-1.dll has to travel with the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# <windows.h> without its min and max macros, which break std::min/std::max.
set(CMAKE_C_FLAGS_INIT "-DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-DNOMINMAX")

# Test executables (CTest, gtest_discover_tests, try_run) run through wine
# with the wrapper beside the tests: quiet, headless, under a time-out, in
# WINEPREFIX or else build-windows/wineprefix (made by
# tests/windows/setup-wine.sh).
get_filename_component(_mingw_repo_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_mingw_repo_root}/tests/windows/wine-run.sh" CACHE FILEPATH "")
