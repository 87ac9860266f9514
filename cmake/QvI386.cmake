# Settings of the i386 tree. The image library has no OpenMP there (its results
# do not depend on the thread count), so its loop pragmas are left unread.
add_compile_options(-Wno-unknown-pragmas)

# Debian ships GoogleTest for x86-64 only: build it from its source package.
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources missing in /usr/src/googletest (scripts/install-deps)")
endif()
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
