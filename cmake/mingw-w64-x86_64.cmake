# Cross build for 64-bit Windows with mingw-w64; the tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
# The -posix compilers: the win32-thread ones have no std::thread.
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Only the mingw sysroot serves headers and libraries; host tools (msgfmt) still run.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
# The libraries built by scripts/build-mingw-deps.sh (OpenSSL, SQLite, Boost; Qt and the
# QR library), when given: a list of prefixes.
set(_pkg_config_dirs)
if(VANTOREL_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VANTOREL_MINGW_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${VANTOREL_MINGW_PREFIX})
  foreach(_prefix IN LISTS VANTOREL_MINGW_PREFIX)
    list(APPEND _pkg_config_dirs ${_prefix}/lib/pkgconfig)
  endforeach()
endif()
# pkg-config reads the prefixes' files only, never the host's.
list(JOIN _pkg_config_dirs ":" _pkg_config_libdir)
set(ENV{PKG_CONFIG_LIBDIR} "${_pkg_config_libdir}")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: without it the executables die silently under Wine for want of
# libstdc++ and winpthread DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian 12 puts no wine64 on PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# nlohmann_json is header-only: a config of our own exposes just its headers, so the
# host's /usr/include never reaches the cross compiler.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw CACHE PATH "nlohmann_json for the cross build")
