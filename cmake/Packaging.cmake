# Packages: `cmake --build --preset release --target package` makes the
# Debian packages, `--target package_source` the source tarball. Split as
# Debian users expect: the programs with their man pages (kiv), the shared
# libraries (libkiv0, named after the soname), and the development files
# (libkiv-dev: headers, the CMake package, pkg-config files, the .so links).
set(KIV_RUNTIME_PACKAGE libkiv${KIV_ABI_VERSION})
set(KIV_PACKAGES programs kiv runtime ${KIV_RUNTIME_PACKAGE} dev libkiv-dev)

# Each package carries the license as Debian places it, and its changes.
list(LENGTH KIV_PACKAGES kiv_count)
math(EXPR kiv_last "${kiv_count} - 1")
foreach(i RANGE 0 ${kiv_last} 2)
  math(EXPR j "${i} + 1")
  list(GET KIV_PACKAGES ${i} component)
  list(GET KIV_PACKAGES ${j} package)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME copyright
    COMPONENT ${component})
  install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_PACKAGE_NAME kiv)
set(CPACK_PACKAGE_VENDOR "The Kiv toolchain authors")
set(CPACK_PACKAGE_CONTACT "Kiv toolchain maintainers <kiv-maintainers@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Formatter, lexer compiler and conversions for the Kiv language")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "Kiv toolchain: the kiv, kivfmt and kivlex programs
 kiv formats Kiv sources (files, trees, standard input; --check, --diff),
 compiles lexer rule files and converts streams to and from hex and Base64.
 kivfmt and kivlex are the one-file programs it is built beside.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Kiv toolchain: the libkiv and libkivconv shared libraries
 libkiv holds dynamic strings that double as two-level arrays, the
 environment and a rule-driven lexer; libkivconv converts dynamic strings
 to and from hex and Base64.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Kiv toolchain: development files
 The headers kiv.h and kivconv.h, the CMake package (find_package(Kiv)) and
 the pkg-config files kiv and kivconv.")
# Library dependencies come from dpkg-shlibdeps; the packages' own libraries
# are found in the build tree, and the exact version ties them together.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/runtime ${CMAKE_BINARY_DIR}/conv)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "${KIV_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${KIV_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME kiv-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/" "/__pycache__/")
include(CPack)
