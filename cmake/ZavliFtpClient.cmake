# The library zavli_ftp_client (zavli::ftp_client): the FTP client engine and
# what it stands on, the loop, the socket layer, the run-time functions and
# the component model, without any of the windowing. The folders that hold
# them add their sources and public headers to it (platform/loop, rtl, vcl,
# wsocket and ftp/). Static unless BUILD_SHARED_LIBS is on.
#
# Everything the library links is declared below, in one place, so that the
# build, the CMake package and the pkg-config file carry the same list.
option(BUILD_SHARED_LIBS "Build zavli_ftp_client as a shared library" OFF)

add_library(zavli_ftp_client)
add_library(zavli::ftp_client ALIAS zavli_ftp_client)
# The name the project's own targets have always linked the engine by.
add_library(zavli::ftp ALIAS zavli_ftp_client)
# A program that embeds the client includes <ftp/ftp_client.h>: the headers
# keep the project's own tree under include/zavli/ (see the file set).
target_sources(zavli_ftp_client PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR})
target_include_directories(zavli_ftp_client INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zavli>)
target_compile_features(zavli_ftp_client PUBLIC cxx_std_20)
# The project's warnings, taken as options so that the installed package
# does not name a target of this build.
target_compile_options(zavli_ftp_client PRIVATE $<TARGET_PROPERTY:zavli_warnings,INTERFACE_COMPILE_OPTIONS>)
# The class layout of the components changes with every minor release (new
# properties are fields), so the soname carries major and minor.
set(ZAVLI_FTP_CLIENT_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
if(BUILD_SHARED_LIBS)
  # The installed tool finds the library under its own prefix, wherever that is.
  set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
set_target_properties(zavli_ftp_client PROPERTIES
  EXPORT_NAME ftp_client
  VERSION ${PROJECT_VERSION}
  SOVERSION ${ZAVLI_FTP_CLIENT_SOVERSION}
  POSITION_INDEPENDENT_CODE ${BUILD_SHARED_LIBS})

# What the package files need to find the dependencies again: the lines of
# the CMake package, the modules of the pkg-config file and the Debian
# packages the development package depends on.
set_property(GLOBAL PROPERTY ZAVLI_FTP_CLIENT_FIND_DEPENDENCIES "")
set_property(GLOBAL PROPERTY ZAVLI_FTP_CLIENT_PC_MODULES "")
set_property(GLOBAL PROPERTY ZAVLI_FTP_CLIENT_DEBIAN_DEPENDS "")

function(_zavli_ftp_client_record find_line pc_module debian_package)
  set_property(GLOBAL APPEND_STRING PROPERTY ZAVLI_FTP_CLIENT_FIND_DEPENDENCIES "${find_line}\n")
  set_property(GLOBAL APPEND PROPERTY ZAVLI_FTP_CLIENT_PC_MODULES "${pc_module}")
  set_property(GLOBAL APPEND PROPERTY ZAVLI_FTP_CLIENT_DEBIAN_DEPENDS "${debian_package}")
endfunction()

# zavli_ftp_client_package(<package> [<version>] TARGETS <targets...>
#                          PC_MODULE <module> DEBIAN <package>)
# Finds a dependency through its CMake package and links its targets.
function(zavli_ftp_client_package package)
  cmake_parse_arguments(ARG "" "PC_MODULE;DEBIAN" "TARGETS" ${ARGN})
  find_package(${package} ${ARG_UNPARSED_ARGUMENTS} REQUIRED)
  target_link_libraries(zavli_ftp_client PRIVATE ${ARG_TARGETS})
  string(JOIN " " find_arguments ${package} ${ARG_UNPARSED_ARGUMENTS})
  _zavli_ftp_client_record("find_dependency(${find_arguments})" "${ARG_PC_MODULE}" "${ARG_DEBIAN}")
endfunction()

# zavli_ftp_client_pkg_config(<prefix> <module> DEBIAN <package>)
# Finds a dependency that ships only a pkg-config file and links it as the
# target PkgConfig::<prefix>, which the CMake package defines the same way
# (and so needs pkg-config where it is used).
find_package(PkgConfig REQUIRED)
function(zavli_ftp_client_pkg_config prefix module)
  cmake_parse_arguments(ARG "" "DEBIAN" "" ${ARGN})
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  target_link_libraries(zavli_ftp_client PRIVATE PkgConfig::${prefix})
  _zavli_ftp_client_record("zavli_ftp_find_pkg_config(${prefix} ${module})" "${module}" "${ARG_DEBIAN}")
  get_property(debian_depends GLOBAL PROPERTY ZAVLI_FTP_CLIENT_DEBIAN_DEPENDS)
  if(NOT "pkg-config" IN_LIST debian_depends)
    set_property(GLOBAL APPEND PROPERTY ZAVLI_FTP_CLIENT_DEBIAN_DEPENDS pkg-config)
  endif()
endfunction()

# TLS (OpenSSL 3) and asynchronous name lookup (c-ares).
zavli_ftp_client_package(OpenSSL 3.0 TARGETS OpenSSL::SSL OpenSSL::Crypto
                         PC_MODULE "openssl >= 3.0" DEBIAN "libssl-dev (>= 3.0)")
zavli_ftp_client_pkg_config(ZAVLI_CARES libcares DEBIAN libc-ares-dev)
# The CRC32 of a transfer's local bytes (zlib); its hashes are OpenSSL's.
zavli_ftp_client_package(ZLIB TARGETS ZLIB::ZLIB PC_MODULE zlib DEBIAN zlib1g-dev)
