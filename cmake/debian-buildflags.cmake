# Debian's compiler and linker flags, as "dpkg-buildflags" gives them to a
# package build: -O2 -g, the stack protector, _FORTIFY_SOURCE, format checks,
# -z relro -z now, and the source folder mapped to "." so that no build path
# enters the binary (nor the build folder's, mapped below). All of Debian's hardening is asked for, as a packager's
# debian/rules would (a DEB_BUILD_MAINT_OPTIONS of the caller's wins), and
# the flags come after CMake's own, as CFLAGS and LDFLAGS from the
# environment would.

function(cmtjoin_debian_buildflags)
  find_program(CMTJOIN_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  if(NOT DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Run in the source folder: the file prefix map names the current one.
    execute_process(COMMAND ${CMTJOIN_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE ${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  message(STATUS "dpkg-buildflags: ${CPPFLAGS} ${CXXFLAGS} ${LDFLAGS}")
  # CMake keeps no flags for the preprocessor alone: CPPFLAGS go with the
  # compiler's. The build folder is mapped too, last so that it wins inside
  # the source folder: the compiler's working folder is written into the
  # debug data and so into the program's build id, and a package built in
  # another folder would differ in those bytes.
  set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} ${CPPFLAGS} ${CXXFLAGS} -ffile-prefix-map=${PROJECT_BINARY_DIR}=." PARENT_SCOPE)
  set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} ${LDFLAGS}" PARENT_SCOPE)
endfunction()
