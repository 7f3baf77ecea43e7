# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers
# (g++-mingw-w64-x86-64-posix): cmake --toolchain cmake/toolchains/mingw-w64-x86_64.cmake
#
# The posix thread model is preferred: with GCC 12 only it has std::thread and std::mutex.
# Libraries are looked for under the MinGW sysroot only, never among the Linux ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZENT_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${ZENT_MINGW_TRIPLE}-gcc-posix ${ZENT_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZENT_MINGW_TRIPLE}-g++-posix ${ZENT_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZENT_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_COMPILER ${CMAKE_C_COMPILER})

set(CMAKE_FIND_ROOT_PATH /usr/${ZENT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A sysroot of libraries built for Windows (scripts/windows-deps) is searched first, and
# pkg-config answers from its .pc files alone: Debian's own describe Linux libraries.
if(NOT ZENT_MINGW_SYSROOT AND DEFINED ENV{ZENT_MINGW_SYSROOT})
  set(ZENT_MINGW_SYSROOT $ENV{ZENT_MINGW_SYSROOT})
endif()
if(ZENT_MINGW_SYSROOT)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${ZENT_MINGW_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} ${ZENT_MINGW_SYSROOT}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  # Try-compiles see the same sysroot.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZENT_MINGW_SYSROOT)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/${ZENT_MINGW_TRIPLE}/lib/pkgconfig)
endif()
