# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Tests run under Wine; scripts/test gives it a fresh prefix in the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only libraries through symlinks, never all of /usr/include.
set(QV_WIN_HEADERS "${CMAKE_BINARY_DIR}/win-headers")
file(MAKE_DIRECTORY "${QV_WIN_HEADERS}")
foreach(dir boost nlohmann fmt)
  if(NOT EXISTS "${QV_WIN_HEADERS}/${dir}")
    file(CREATE_LINK "/usr/include/${dir}" "${QV_WIN_HEADERS}/${dir}" SYMBOLIC)
  endif()
endforeach()

# One self-contained .exe per test: no mingw runtime DLLs to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# libsodium and brotli, cross-built by scripts/install-deps from Debian's
# source packages, as static libraries with pkg-config files: the program's
# pkg_check_modules(... libsodium libbrotlidec) find them here and nowhere on
# the host.
if(DEFINED ENV{QV_MINGW_PREFIX})
  set(qv_mingw_default "$ENV{QV_MINGW_PREFIX}")
else()
  get_filename_component(qv_mingw_default "${CMAKE_CURRENT_LIST_DIR}/../build-deps/mingw" ABSOLUTE)
endif()
set(QV_MINGW_PREFIX "${qv_mingw_default}" CACHE PATH
  "Prefix of the Windows libraries that scripts/install-deps builds (env QV_MINGW_PREFIX for both)")
list(APPEND CMAKE_FIND_ROOT_PATH "${QV_MINGW_PREFIX}")
set(ENV{PKG_CONFIG_LIBDIR} "${QV_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
