# Packages made by CPack from the install rules: a zip on Windows, a tarball and a .deb on POSIX.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The computername developers")
set(CPACK_PACKAGE_CONTACT "The computername developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print the name of the local computer")
set(CPACK_PACKAGE_DESCRIPTION
    "computername writes the name of the computer it runs on to standard output, as one line, \
and tells its caller through the exit status whether it got the name: 0 when the line was \
written, 1 when the name could not be obtained or the write failed. It is meant for people at \
a prompt and for scripts that need to know which machine they are on.")
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Packages and CPack's scratch files land in the build tree, wherever cpack is run from.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# A source package holds the sources alone: no build trees, release output or Git data.
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/dist/")
set(CPACK_SOURCE_GENERATOR TGZ)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The binary is static: it depends on no other package.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()

include(CPack)
