# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model, so
# std::thread and std::mutex work); ctest runs the resulting programs through Wine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Qt for Windows built by tools/qt-windows.sh (-DATUALIZA_QT_WINDOWS=<its prefix>):
# Qt's own toolchain file adds its prefix to the search roots; its host tools (moc, rcc,
# uic) are Debian's of the same version.
if(ATUALIZA_QT_WINDOWS)
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  include(${ATUALIZA_QT_WINDOWS}/lib/cmake/Qt6/qt.toolchain.cmake)
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ATUALIZA_QT_WINDOWS)
endif()

# The compiler's runtime (libstdc++, libgcc, winpthread) goes into every program, so
# the programs run anywhere without the MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package installs the loader outside PATH.
find_program(WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
# Programs run in a Wine installation of the build's own, without debug chatter and
# without the .NET and HTML engines Wine would offer to fetch; ~/.wine is never touched.
find_program(ENV_PROGRAM env NO_CMAKE_FIND_ROOT_PATH)
if(WINE_PROGRAM AND ENV_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ENV_PROGRAM} WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
      WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${WINE_PROGRAM})
endif()
