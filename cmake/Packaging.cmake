# The Debian package: `cpack -G DEB` in a build tree packs what
# `cmake --install` installs, under /usr, with the shared-library
# dependencies worked out by dpkg-shlibdeps (Debian: dpkg-dev, file).
set(UPLEECH_PACKAGE_MAINTAINER "The upleech authors <upleech@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME upleech)
set(CPACK_PACKAGE_VENDOR "The upleech authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "BBS door showing the week's top uploaders and downloaders")
set(CPACK_PACKAGE_DESCRIPTION
    "A bulletin-board door: started by a multi-node BBS on one node while a
caller is on line, it shows the caller the week's ten top uploaders and ten
top downloaders of the caller's conference, waits for a key and hands the
line back. Also the display door qvtype and the host-file tool qvhost.")
set(CPACK_RESOURCE_FILE_LICENSE ${UPLEECH_ROOT}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs, pages and docs only: the door kit (component kit) is for
# door authors building from source.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};upleech;runtime;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${UPLEECH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
