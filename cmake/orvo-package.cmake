# Installing orvo for other programs and packaging the converter.
#
# `cmake --install` puts the library, orvo/orvo.h, a CMake package
# (find_package(orvo CONFIG) -> orvo::orvo) and orvo.pc under the prefix,
# and tessaro into bin. `cpack` makes a zip of the program on Windows and a
# Debian package on Linux.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(orvo PROPERTIES VERSION ${ORVO_VERSION})
if(BUILD_SHARED_LIBS)
  # Only the functions and data marked ORVO_API in the public header are
  # exported; the internal `orvoi_` routines stay inside the library. Until
  # version 1 a minor release may change the records, so the soname carries
  # the minor number (liborvo.so.0.23).
  set_target_properties(orvo PROPERTIES
    SOVERSION ${ORVO_VERSION_MAJOR}.${ORVO_VERSION_MINOR}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(orvo PRIVATE ORVO_BUILDING_SHARED INTERFACE ORVO_SHARED)
  # Template code of the standard library keeps default visibility whatever
  # the preset says; on ELF targets a version script keeps it out of the
  # export table too.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    file(WRITE ${CMAKE_BINARY_DIR}/orvo-exports.map "{\n  global: orvo_*;\n  local: *;\n};\n")
    target_link_options(orvo PRIVATE -Wl,--version-script=${CMAKE_BINARY_DIR}/orvo-exports.map)
    set_property(TARGET orvo APPEND PROPERTY LINK_DEPENDS ${CMAKE_BINARY_DIR}/orvo-exports.map)
  endif()
  # The installed tessaro finds the installed library beside its own folder.
  if(NOT WIN32)
    set_target_properties(tessaro PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  set(ORVO_PC_CFLAGS " -DORVO_SHARED")
  set(ORVO_PC_LIBS_PRIVATE "")
else()
  set(ORVO_PC_CFLAGS "")
  # A static archive of C++ code needs the C++ runtime and the maths library
  # when a C program links it.
  set(ORVO_PC_LIBS_PRIVATE "${ORVO_PC_DECODER_LIBS}${ORVO_PC_ZIP_LIBS} -lstdc++ -lm")
endif()

# The program and its documents; on Windows they sit side by side at the top
# of the zip, elsewhere in the usual places.
if(WIN32)
  set(TESSARO_INSTALL_BINDIR .)
  set(TESSARO_INSTALL_DOCDIR .)
else()
  set(TESSARO_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(TESSARO_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessaro)
endif()
install(TARGETS tessaro RUNTIME DESTINATION ${TESSARO_INSTALL_BINDIR} COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
  DESTINATION ${TESSARO_INSTALL_DOCDIR} COMPONENT program)

# The library for other programs.
install(TARGETS orvo EXPORT orvo-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/orvo/orvo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvo COMPONENT development)

set(ORVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvo)
install(EXPORT orvo-targets NAMESPACE orvo:: DESTINATION ${ORVO_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/orvo-config.cmake.in
  ${CMAKE_BINARY_DIR}/orvo-config.cmake INSTALL_DESTINATION ${ORVO_CMAKE_DIR})
# Before version 1 only the same minor version is compatible.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/orvo-config-version.cmake
  VERSION ${ORVO_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/orvo-config.cmake ${CMAKE_BINARY_DIR}/orvo-config-version.cmake
  DESTINATION ${ORVO_CMAKE_DIR} COMPONENT development)

# orvo.pc locates the prefix from its own place, so an installed tree can
# be moved (or unpacked from the Debian package) as a whole.
file(RELATIVE_PATH ORVO_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ORVO_PC_PREFIX_FROM_PCDIR "${ORVO_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/orvo.pc.in ${CMAKE_BINARY_DIR}/orvo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Packages.
set(CPACK_PACKAGE_NAME tessaro)
set(CPACK_PACKAGE_VENDOR "the tessaro developers")
set(CPACK_PACKAGE_CONTACT "the tessaro developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts FBX, OBJ and glTF models into binary STL files")
set(CPACK_PACKAGE_VERSION ${ORVO_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
if(WIN32)
  # The zip is what a user unpacks and double-clicks: the program and its
  # two documents, nothing for developers.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL program)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_PACKAGE_FILE_NAME tessaro-${ORVO_VERSION}-windows)
  set(CPACK_ARCHIVE_FILE_NAME tessaro-${ORVO_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "zlib1g")
  if(ISAL_LIBRARY)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "zlib1g, libisal2")
  endif()
  if(NOT DEFINED CPACK_PACKAGING_INSTALL_PREFIX)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  endif()
endif()
include(CPack)
