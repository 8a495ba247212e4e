# Cross-build for 64-bit Windows against shared libraries (the Qt, libcurl and libzip of
# scripts/build-windows-deps): the C and C++ runtimes are DLLs too, shared by the program and
# Qt, and the package carries them beside the executables.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")

# The cache of scripts/build-windows-deps (-DQUILLMAR_WINDOWS_DEPS=<folder>) is searched like
# the mingw root itself.
if(QUILLMAR_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${QUILLMAR_WINDOWS_DEPS})
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLMAR_WINDOWS_DEPS)
endif()
