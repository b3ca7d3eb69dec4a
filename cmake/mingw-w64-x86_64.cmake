# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC (the POSIX threads variant, which
# std::thread and std::mutex need). Programs built here, the unit tests among them, run under
# wine64 through CMake's emulator, so ctest runs them as it runs native ones.
#   cmake -S . -B build-windows/build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# scripts/build-windows.sh sets up the rest (SQLite, GoogleTest, the wine prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVANE_MINGW_TRIPLE}-windres)

# Headers and libraries come from the MinGW sysroot only, never from the Linux /usr/include;
# programs (the compiler, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: libgcc, libstdc++ and winpthreads are linked in, so it needs
# no DLL beyond those of Windows itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine64 without a display, without the Mono and Gecko installers, and without its debug
# channels, in the prefix QUORVANE_WINEPREFIX (default: wine's own, ~/.wine).
find_program(QUORVANE_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(QUORVANE_WINE64 NAMES wine64 wine)
if(QUORVANE_WINE64)
  set(wine_env WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
  if(QUORVANE_WINEPREFIX)
    list(APPEND wine_env WINEPREFIX=${QUORVANE_WINEPREFIX})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR env -u DISPLAY -u WAYLAND_DISPLAY ${wine_env} ${QUORVANE_WINE64})
  unset(wine_env)
endif()
