# mingw-i686.cmake - cross toolchain for the 32-bit Windows DLL (QMX560USB.dll),
# with Debian's mingw-w64 i686 compilers (g++-mingw-w64-i686). The posix thread
# model variants are taken where present, so the standard library's threads and
# mutexes exist; everything is linked statically, so the DLL and the test
# programs need no compiler runtime DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QMX560_MINGW_PREFIX i686-w64-mingw32)
foreach(tool IN ITEMS gcc g++)
  string(TOUPPER ${tool} tool_var)
  find_program(QMX560_MINGW_${tool_var} NAMES ${QMX560_MINGW_PREFIX}-${tool}-posix ${QMX560_MINGW_PREFIX}-${tool})
endforeach()
if(NOT QMX560_MINGW_GCC OR NOT QMX560_MINGW_G++)
  message(FATAL_ERROR "mingw-w64 i686 compilers not found (Debian: apt-get install g++-mingw-w64-i686)")
endif()
set(CMAKE_C_COMPILER ${QMX560_MINGW_GCC})
set(CMAKE_CXX_COMPILER ${QMX560_MINGW_G++})
set(CMAKE_RC_COMPILER ${QMX560_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${QMX560_MINGW_PREFIX}-dlltool CACHE FILEPATH "dlltool of the cross toolchain")

set(CMAKE_FIND_ROOT_PATH /usr/${QMX560_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No compiler runtime DLLs (libgcc_s, libstdc++, libwinpthread) at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
