# Cross-builds the Windows x64 target with mingw-w64 (posix threads: the code
# uses std::thread and std::mutex) and runs what it builds under wine64.
# The dependencies come from the folder scripts/build-windows fills
# (ZR_WINDOWS_DEPS in the environment, build-win-deps/ by default).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The unsuffixed compilers are the win32 thread model; name the posix ones.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(DEFINED ENV{ZR_WINDOWS_DEPS})
  set(ZR_WINDOWS_DEPS "$ENV{ZR_WINDOWS_DEPS}")
else()
  get_filename_component(ZR_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-win-deps" ABSOLUTE)
endif()

# Never the host's own headers or libraries.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${ZR_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine64 ships outside PATH in Debian's package.
find_program(ZR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
# The tests run the programs through cmake/wine-run, which starts one again
# when wine64 failed before starting it.
if(ZR_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
endif()

# Without these wine (and a user's machine) would need libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll and zlib1.dll beside every program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)
