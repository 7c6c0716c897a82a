# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model, for std::thread).
# VELMORA_WIN_PREFIX names the folder that holds Qt and the other libraries built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

if(NOT VELMORA_WIN_PREFIX AND DEFINED ENV{VELMORA_WIN_PREFIX})
    set(VELMORA_WIN_PREFIX "$ENV{VELMORA_WIN_PREFIX}")
endif()
# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VELMORA_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${VELMORA_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
