# The Debian packages: `cpack -G DEB` in the build folder makes
#  - zavli-ftp_<version>_<arch>.deb: /usr/bin/zavli_ftp and its manual page
#    (install component "tool");
#  - libzavli-ftp-client-dev_<version>_<arch>.deb: the FTP client library,
#    its headers, CMake package and pkg-config file ("development");
#  - in a build with BUILD_SHARED_LIBS, libzavli-ftp-client<soname
#    version>_<version>_<arch>.deb with the shared library ("runtime").
# The dependencies of what holds binaries are those of the libraries they
# link, found by dpkg-shlibdeps (package dpkg-dev), so that a build without
# X11 depends on no X library; the development package depends on the
# development packages of the library's own dependencies.
set(ZAVLI_PACKAGE_MAINTAINER "zavli_ftp maintainers <zavli-ftp@users.noreply.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zavli-ftp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZAVLI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# The release build carries debugging information; the packages do not.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME zavli-ftp)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
string(CONCAT CPACK_DEBIAN_TOOL_DESCRIPTION
       "transfer one file by FTP from a script or scheduler\n"
       "zavli_ftp downloads or uploads one file by FTP, driven entirely by positional\n"
       "command-line parameters, and writes the result where a calling script can\n"
       "test it. It shows the FTP dialogue on standard output, and in a small X11\n"
       "window when a display is there; under cron it runs headless.")
if(NOT ZAVLI_WINDOW)
  string(APPEND CPACK_DEBIAN_TOOL_DESCRIPTION "\n.\nThis build has no window: it needs no X11 library and always runs headless.")
endif()

string(CONCAT ZAVLI_LIBRARY_DESCRIPTION
       "An event-driven FTP and FTPS client component for C++20 programs: asynchronous\n"
       "requests that each end with exactly one request-done event, blocking twins\n"
       "with a time-out, listings, directory commands, resume, FTP proxies and SOCKS.\n"
       "It runs on its own event loop or inside the program's (one descriptor to\n"
       "watch, a time-out, and a call that handles what is ready).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzavli-ftp-client-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
       "FTP and FTPS client library of zavli_ftp: development files\n"
       "${ZAVLI_LIBRARY_DESCRIPTION}\n.\n"
       "This package holds the library, its headers under /usr/include/zavli, the\n"
       "CMake package ZavliFtp (target zavli::ftp_client) and the pkg-config file\n"
       "zavli-ftp-client.")
get_property(ZAVLI_LIBRARY_DEV_DEPENDS GLOBAL PROPERTY ZAVLI_FTP_CLIENT_DEBIAN_DEPENDS)
set(CPACK_COMPONENTS_ALL tool development)

if(BUILD_SHARED_LIBS)
  set(ZAVLI_RUNTIME_PACKAGE libzavli-ftp-client${ZAVLI_FTP_CLIENT_SOVERSION})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZAVLI_RUNTIME_PACKAGE})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
         "FTP and FTPS client library of zavli_ftp\n${ZAVLI_LIBRARY_DESCRIPTION}")
  list(PREPEND ZAVLI_LIBRARY_DEV_DEPENDS "${ZAVLI_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
  # The tool links the library of the runtime package, which dpkg-shlibdeps
  # finds in the build rather than among the installed packages.
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${ZAVLI_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
  list(APPEND CPACK_COMPONENTS_ALL runtime)
endif()
string(JOIN ", " CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ${ZAVLI_LIBRARY_DEV_DEPENDS})
include(CPack)
