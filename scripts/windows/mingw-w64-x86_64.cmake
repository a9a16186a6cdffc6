# CMake toolchain for cross-building for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# SORRELANE_WINDOWS_PREFIX and SORRELANE_WINDOWS_QT (cache entries or the environment) name the
# folders holding the Windows builds of the libraries and of Qt (scripts/windows/deps.sh --prefix
# and --qt-prefix); they are searched before MinGW's own sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

foreach(var SORRELANE_WINDOWS_PREFIX SORRELANE_WINDOWS_QT)
    if(NOT ${var} AND DEFINED ENV{${var}})
        set(${var} $ENV{${var}})
    endif()
endforeach()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SORRELANE_WINDOWS_PREFIX SORRELANE_WINDOWS_QT)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
foreach(root ${SORRELANE_WINDOWS_PREFIX} ${SORRELANE_WINDOWS_QT})
    list(PREPEND CMAKE_FIND_ROOT_PATH ${root})
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries.
if(SORRELANE_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${SORRELANE_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${_mingw}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
