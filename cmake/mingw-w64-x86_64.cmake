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
