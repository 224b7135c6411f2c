# The Debian packages: `cpack -G DEB` in a build tree packs what
# `cmake --install` installs, under /usr, as two packages:
#
#   upleech      the programs, their manual pages and the documentation
#                (component runtime), with the shared-library dependencies
#                worked out by dpkg-shlibdeps (Debian: dpkg-dev, file);
#   upleech-dev  the door kit (component kit): its static libraries, public
#                headers, CMake package, upleech-kit.pc, KIT.md and the
#                example doors; it needs upleech of the same version and
#                the development packages of the libraries the kit links.
#
# Each carries its Debian changelog and its copyright file in its
# documentation directory; lintian's remarks on the door that stay are
# overridden, each with its reason (cmake/lintian/upleech).
set(UPLEECH_PACKAGE_MAINTAINER "The upleech authors <upleech@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

foreach(deb_package upleech upleech-dev)
  if(deb_package STREQUAL upleech)
    set(deb_component runtime)
  else()
    set(deb_component kit)
  endif()
  set(UPLEECH_DEB_PACKAGE ${deb_package})
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/${deb_package}/changelog.gz)
  configure_file(${UPLEECH_ROOT}/cmake/changelog.Debian.in
    ${CMAKE_CURRENT_BINARY_DIR}/debian/${deb_package}/changelog @ONLY)
  add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9 -n -k -f ${CMAKE_CURRENT_BINARY_DIR}/debian/${deb_package}/changelog
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/${deb_package}/changelog VERBATIM)
  list(APPEND deb_changelogs ${changelog})
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${deb_package}
    COMPONENT ${deb_component})
endforeach()
install(FILES ${UPLEECH_ROOT}/cmake/lintian/upleech
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT runtime)
add_custom_target(deb_changelogs ALL DEPENDS ${deb_changelogs})

# A stripped install (cpack, which strips, or cmake --install --strip) also
# leaves out what Debian's own packages leave out: the compilers' .comment
# notes in the programs, and the static libraries' debugging information
# (as dh_strip does; the door author's own build keeps its own).
set(deb_programs upleech qvtype qvhost)
set(deb_libraries)
foreach(mod ${UPLEECH_KIT_MODULES})
  list(APPEND deb_libraries libupleech_${mod}.a)
endforeach()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${deb_programs})
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()" COMPONENT runtime)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(library ${deb_libraries})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
        --enable-deterministic-archives
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/\${library}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()" COMPONENT kit)

set(CPACK_PACKAGE_NAME upleech)
set(CPACK_PACKAGE_VENDOR "The upleech authors")
# Each package's summary is the first line of its description, below.
set(CPACK_RESOURCE_FILE_LICENSE ${UPLEECH_ROOT}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime kit)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${UPLEECH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://example.org/upleech)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME upleech)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "BBS door showing the week's top uploaders and downloaders
A bulletin-board door: started by a multi-node BBS on one node while a
caller is on line, it shows the caller the week's ten top uploaders and ten
top downloaders of the caller's conference, waits for a key and hands the
line back. Also the display door qvtype and the host-file tool qvhost.")

set(CPACK_DEBIAN_KIT_PACKAGE_NAME upleech-dev)
set(CPACK_DEBIAN_KIT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_KIT_PACKAGE_DEPENDS
    "upleech (= ${PROJECT_VERSION}), libncurses-dev, libtelnet-dev")
set(CPACK_COMPONENT_KIT_DESCRIPTION
    "door kit for writing BBS doors in C++20
The static libraries, headers, CMake package and pkg-config file of the
door kit the upleech doors are built on: start-up from the host's files,
output with colour codes, keys with the call monitor, prompts and paged
output, display files with macros, the serial port layer and the local
screen. With the door author's manual and three example doors.")
include(CPack)
