# Debian packages of the release build: `cpack -G DEB` in the build tree
# (or `cmake --build --preset release --target package`) makes
#   libteskfoundation<major>  the shared libraries, named for their SONAME;
#   libteskfoundation-dev     headers, CMake package, pkg-config file, .so links;
#   tesk                      the tool with its manual page and completion.
# Their dependencies come from the binaries (dpkg-shlibdeps), and the -dev
# package depends on the libraries of its own version. Each description's
# first line is its summary.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teskfoundation)
set(CPACK_PACKAGE_VENDOR "The TeskFoundation developers")
set(TESK_PACKAGE_CONTACT "The TeskFoundation developers <developers@teskfoundation.org>"
    CACHE STRING "The maintainer named in the Debian packages")
set(CPACK_PACKAGE_CONTACT "${TESK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/teskfoundation")
# dpkg-shlibdeps finds the package's own libraries in the staging tree.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(tesk_runtime_package libteskfoundation${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${tesk_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Foundation library of the Tesk media application suite
Result codes and exceptions, UTF-16 strings, paths, buffered and asynchronous
file access, directories, a preferences registry, work queues, counted
objects, timecode and colour arithmetic, loadable modules and system
information, for the modules of the suite.")
# The loader's cache is renewed by dpkg's trigger (postinst runs ldconfig too).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libteskfoundation-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${tesk_runtime_package} (= ${PROJECT_VERSION}), libboost-dev (>= 1.74)")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Development files of the TeskFoundation library
The C++ headers (C++17 and later), the CMake package TeskFoundation, the
pkg-config file and the links to build against the shared libraries.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tesk)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "Command-line tools of the TeskFoundation library
tesk lists, copies, moves and removes files, does path arithmetic, reads
preferences and key stores, converts timecode and colours and inspects
modules.")

# Each package's copyright and changelog, where Debian looks for them.
set(tesk_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${tesk_changelog}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${tesk_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(tesk-package-changelog ALL DEPENDS ${tesk_changelog})
foreach(pair runtime:${tesk_runtime_package} dev:libteskfoundation-dev tool:tesk)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${tesk_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

include(CPack)
