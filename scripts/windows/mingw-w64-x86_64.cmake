# CMake toolchain for cross-building for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# SORRELANE_WINDOWS_PREFIX (a cache entry or the environment) names the folder holding the Windows
# builds of the libraries; it is searched before MinGW's own sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

if(NOT SORRELANE_WINDOWS_PREFIX AND DEFINED ENV{SORRELANE_WINDOWS_PREFIX})
    set(SORRELANE_WINDOWS_PREFIX $ENV{SORRELANE_WINDOWS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORRELANE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(SORRELANE_WINDOWS_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH ${SORRELANE_WINDOWS_PREFIX} ${SORRELANE_WINDOWS_PREFIX}/qt6)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries.
if(SORRELANE_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${SORRELANE_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${_mingw}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
