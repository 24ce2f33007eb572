# What a user gets, and the Debian package that carries it. "cmake --install"
# puts the tool, its manual page in plain, a short user README and the two
# example files under the prefix, as upstream tools do. The Debian package
# ("cpack --preset package") carries the same with the manual page and the
# changelog compressed by "gzip -9n" (no name, no time stamp: builds repeat),
# and the machine-readable copyright file: Debian wants those in a package
# and nowhere else, so they form a component of their own that only the
# package asks for. Tests, fuzz targets and benchmarks are never installed.

include(GNUInstallDirs)
# Folders made by an install are 0755 whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CONTACT "cmtjoin developers <cmtjoin@users.noreply.invalid>")
set(cmtjoin_deb_dir ${PROJECT_BINARY_DIR}/deb)

# SOURCE compressed as Debian wants it, into deb/NAME.gz.
function(cmtjoin_deb_gzip source name)
  set(gz ${cmtjoin_deb_dir}/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${cmtjoin_deb_dir}
    COMMAND gzip -9n -c ${source} > ${gz}
    DEPENDS ${source}
    COMMENT "Compressing ${name} for the Debian package"
    VERBATIM)
  add_custom_target(deb_${name} ALL DEPENDS ${gz})
endfunction()
cmtjoin_deb_gzip(${PROJECT_SOURCE_DIR}/doc/cmtjoin.1 cmtjoin.1)
cmtjoin_deb_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)

# The copyright file in Debian's machine-readable form, its holder and
# licence text taken from LICENSE so that the two cannot drift apart. In a
# licence paragraph every line is indented by one space and an empty line
# is written " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE cmtjoin_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" cmtjoin_holder "${cmtjoin_license}")
set(CMTJOIN_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${cmtjoin_license}" "Permission is hereby granted" cmtjoin_start)
if(NOT CMTJOIN_COPYRIGHT OR cmtjoin_start EQUAL -1)
  message(FATAL_ERROR "LICENSE: no \"Copyright (c)\" line or no licence text")
endif()
string(SUBSTRING "${cmtjoin_license}" ${cmtjoin_start} -1 cmtjoin_license)
string(STRIP "${cmtjoin_license}" cmtjoin_license)
string(REPLACE "\n\n" "\n.\n" cmtjoin_license "${cmtjoin_license}")
string(REPLACE "\n" "\n " CMTJOIN_LICENSE_TEXT " ${cmtjoin_license}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${cmtjoin_deb_dir}/copyright @ONLY)

install(TARGETS cmtjoin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES packaging/README DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES examples/infile1.xml examples/infile2.xml
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)
install(FILES doc/cmtjoin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)
install(FILES ${cmtjoin_deb_dir}/cmtjoin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT deb EXCLUDE_FROM_ALL)
# As Debian's own packaging tools strip a program: without the compiler's
# name and version, which no one running it needs.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/cmtjoin\" COMMAND_ERROR_IS_FATAL ANY)"
  COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${cmtjoin_deb_dir}/changelog.gz ${cmtjoin_deb_dir}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

# The Debian package: one package of the runtime files and the deb
# component. Its version is the project's; dpkg-shlibdeps finds the library
# packages it depends on.
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};cmtjoin;runtime;/"
  "${PROJECT_BINARY_DIR};cmtjoin;deb;/")
set(CPACK_PACKAGE_VENDOR "The cmtjoin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merge two comment files of a video-sharing service into one")
set(CPACK_PACKAGE_DESCRIPTION [=[
cmtjoin reads two XML comment files fetched for the same video at
different times and writes one merged file: every comment of the first
file, plus the comments of the second file whose number the first does not
hold. Comments can be shifted in time, left out by user id or by a regular
expression on their text, renumbered and sorted. A keep-all mode keeps
every attribute, thread and deleted comment; a single-file mode cleans one
file. Inputs may be gzip, xz or zstd compressed, and an output named so is
written compressed; the output is replaced only when the merged file was
written in full.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The same bytes from every build of one commit: xz as dpkg-deb uses it, on
# one thread (xz's output depends on how many threads split the input), and
# every time stamp from the commit (package-time.cmake), and the ar headers'
# modes free of the umask (package-ar-modes.cmake).
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 1)
find_package(Git QUIET)
set(CPACK_CMTJOIN_GIT "${GIT_EXECUTABLE}")
set(CPACK_CMTJOIN_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_CMTJOIN_CHANGELOG "${PROJECT_SOURCE_DIR}/packaging/changelog")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/package-time.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/package-ar-modes.cmake")
include(CPack)
