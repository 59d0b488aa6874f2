# Cross-builds dclembed for 64-bit Windows with Debian's mingw-w64 (the posix threads variant of
# gcc and g++), and runs the cross-built tests under wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# Headers, libraries and packages come from the target's tree only; programs from the build
# machine.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(DCLEMBED_WINE NAMES wine wine64 PATHS /usr/lib/wine
                 DOC "wine, which runs the cross-built tests")
    if(DCLEMBED_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${DCLEMBED_WINE})
    endif()
endif()
