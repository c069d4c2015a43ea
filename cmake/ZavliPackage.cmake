# The Debian package of the tool: `cpack -G DEB` in the build folder makes
# zavli-ftp_<version>_<arch>.deb with /usr/bin/zavli_ftp and its manual page.
# Its dependencies are those of the libraries the binary links, found by
# dpkg-shlibdeps (package dpkg-dev), so that a build without X11 depends on no
# X library.
set(ZAVLI_PACKAGE_MAINTAINER "zavli_ftp maintainers <zavli-ftp@users.noreply.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zavli-ftp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZAVLI_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "transfer one file by FTP from a script or scheduler")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "zavli_ftp downloads or uploads one file by FTP, driven entirely by positional\n"
       "command-line parameters, and writes the result where a calling script can\n"
       "test it. It shows the FTP dialogue on standard output, and in a small X11\n"
       "window when a display is there; under cron it runs headless.")
if(NOT ZAVLI_WINDOW)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "\n.\nThis build has no window: it needs no X11 library and always runs headless.")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The release build carries debugging information; the package does not.
set(CPACK_STRIP_FILES ON)
include(CPack)
