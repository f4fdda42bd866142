# Cross build of the 32-bit Windows library (tarnenc.dll) with Debian's
# mingw-w64 i686 compilers. The POSIX thread model of the C++ runtime is the
# one that offers std::thread to the test programs; the library itself makes
# its threads through the Win32 calls. Test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TARNENC_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TARNENC_MINGW_PREFIX}-gcc-posix ${TARNENC_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TARNENC_MINGW_PREFIX}-g++-posix ${TARNENC_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TARNENC_MINGW_PREFIX}-windres)
find_program(CMAKE_DLLTOOL NAMES ${TARNENC_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNENC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine (test discovery and ctest alike).
find_program(TARNENC_WINE NAMES wine)
if(TARNENC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${TARNENC_WINE})
endif()

# No runtime DLLs beside the programs: the C and C++ runtimes and the thread
# library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
