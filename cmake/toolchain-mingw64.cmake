# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix threads: std::thread and
# std::mutex need them), tests run under Wine. The libraries Debian has only as source come
# from the prefix scripts/windows-setup.sh fills (QM_WINDOWS_PREFIX, or the one it last made).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT QM_WINDOWS_PREFIX)
    if(DEFINED ENV{QM_WINDOWS_PREFIX})
        set(QM_WINDOWS_PREFIX $ENV{QM_WINDOWS_PREFIX})
    else()
        set(QM_WINDOWS_PREFIX $ENV{HOME}/.cache/quellmarch-win/current)
    endif()
endif()
# Try-compiles run with their own cache: hand them the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QM_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${QM_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLLs beside the executables: the C and C++ runtimes and winpthreads go in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(QM_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QM_WINE})
