# What `cmake --install` puts for programs that embed the FTP client: the
# library, its headers under include/zavli/, the CMake package ZavliFtp and
# the pkg-config file zavli-ftp-client.pc, all in the install component
# "development"; in a shared build the library itself is in "runtime".
include(CMakePackageConfigHelpers)

set(ZAVLI_FTP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZavliFtp)
set(ZAVLI_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS zavli_ftp_client EXPORT ZavliFtpTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zavli COMPONENT development)
install(EXPORT ZavliFtpTargets NAMESPACE zavli:: DESTINATION ${ZAVLI_FTP_CMAKE_DIR} COMPONENT development)

get_property(ZAVLI_FTP_CLIENT_FIND_DEPENDENCIES GLOBAL PROPERTY ZAVLI_FTP_CLIENT_FIND_DEPENDENCIES)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZavliFtpConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZavliFtpConfig.cmake INSTALL_DESTINATION ${ZAVLI_FTP_CMAKE_DIR})
# The same minor release: the class layout may change with the next one.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZavliFtpConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZavliFtpConfig.cmake ${PROJECT_BINARY_DIR}/ZavliFtpConfigVersion.cmake
  DESTINATION ${ZAVLI_FTP_CMAKE_DIR} COMPONENT development)

# A program linking the static library links its dependencies itself, so
# they are Requires; the shared library carries them, so Requires.private.
get_property(pc_modules GLOBAL PROPERTY ZAVLI_FTP_CLIENT_PC_MODULES)
string(JOIN ", " ZAVLI_PC_REQUIRES ${pc_modules})
if(BUILD_SHARED_LIBS)
  set(ZAVLI_PC_REQUIRES_FIELD_SUFFIX ".private")
else()
  set(ZAVLI_PC_REQUIRES_FIELD_SUFFIX "")
endif()
file(RELATIVE_PATH ZAVLI_PC_PREFIX_FROM_PCFILEDIR /prefix/${ZAVLI_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" ZAVLI_PC_PREFIX_FROM_PCFILEDIR "${ZAVLI_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zavli-ftp-client.pc.in ${PROJECT_BINARY_DIR}/zavli-ftp-client.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zavli-ftp-client.pc DESTINATION ${ZAVLI_PKGCONFIG_DIR} COMPONENT development)

# Stripping (`cmake --install --strip`, and the Debian package) leaves a
# static library its symbols and drops only its debugging information, as
# Debian's own tools do; CMake itself strips executables and shared objects.
if(NOT BUILD_SHARED_LIBS)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:zavli_ftp_client>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT development)
endif()
