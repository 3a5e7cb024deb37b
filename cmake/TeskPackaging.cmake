# Debian packages of the release build: `cpack -G DEB` in the build tree
# (or `cmake --build --preset release --target package`) makes
#   libteskfoundation<major>  the shared libraries, named for their SONAME;
#   libteskfoundation-dev     headers, CMake package, pkg-config file, .so links;
#   tesk                      the tool with its manual page and completion.
# Their dependencies come from the binaries (dpkg-shlibdeps), and the -dev
# package depends on the libraries of its own version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teskfoundation)
set(CPACK_PACKAGE_VENDOR "The TeskFoundation developers")
set(CPACK_PACKAGE_CONTACT "The TeskFoundation developers <teskfoundation@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Foundation library of the Tesk media application suite")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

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
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Foundation library of the Tesk media application suite\n"
    "Result codes and exceptions, UTF-16 strings, paths, buffered and asynchronous\n"
    "file access, directories, a preferences registry, work queues, counted objects,\n"
    "timecode and colour arithmetic, loadable modules and system information.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libteskfoundation-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${tesk_runtime_package} (= ${PROJECT_VERSION}), libboost-dev (>= 1.74)")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Foundation library of the Tesk media application suite: development files\n"
    "The C++ headers (C++17 and later), the CMake package TeskFoundation, the\n"
    "pkg-config file and the links to build against the shared libraries.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tesk)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "Command-line tools of the TeskFoundation library\n"
    "tesk lists, copies, moves and removes files, does path arithmetic, reads\n"
    "preferences and key stores, converts timecode and colours and inspects modules.")

include(CPack)
