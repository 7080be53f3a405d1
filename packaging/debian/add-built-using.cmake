# Run by CPack once it has made the .deb: CPack writes no Built-Using field, so it is added to
# the control file here, and the package is put together again as dpkg-deb makes it, with the
# same contents and, through SOURCE_DATE_EPOCH, the same time stamps.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/built-using)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${tree}/DEBIAN/control control)
    string(STRIP "${control}" control)
    file(WRITE ${tree}/DEBIAN/control "${control}\nBuilt-Using: ${CPACK_DEBIAN_BUILT_USING}\n")
    execute_process(
        COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${package}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
