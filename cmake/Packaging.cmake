# The source tarball: `cmake --build --preset release --target
# package_source` makes kiv-VERSION.tar.gz. The Debian packages are built
# from debian/ with dpkg-buildpackage.
set(CPACK_PACKAGE_NAME kiv)
set(CPACK_PACKAGE_VENDOR "The Kiv toolchain authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME kiv-${PROJECT_VERSION})
# No `package` target: CMake makes one only beside a CPackConfig.cmake, and
# binary packages have one route, debian/.
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackUnusedBinaryConfig.cmake)
# The tree as git keeps it: what .gitignore lists stays out.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git(/|$)" "/build/" "/install/" "/\\\\.cache/" "/__pycache__/" "/obj-[^/]*/"
  "/debian/(\\\\.debhelper|tmp|kiv|libkiv0|libkiv-dev|[^/]*-dbgsym)/"
  "/debian/(files|[^/]*\\\\.substvars|[^/]*\\\\.debhelper\\\\.log|debhelper-build-stamp)$")
include(CPack)
