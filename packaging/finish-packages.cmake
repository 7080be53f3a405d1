# Run by CPack once it has made the packages, so that they hold the same bytes whoever builds
# them, under any uid, gid or umask:
# - the .deb gets the Built-Using field that CPack does not write, and is put together again by
#   dpkg-deb, owned by root, with the modes that Debian expects;
# - the tarball and the zip are rewritten as root's, with those modes (CPack records the
#   builder's uid and modes).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.deb$")
        set(tree ${CPACK_TOPLEVEL_DIRECTORY}/deb-tree)
        file(REMOVE_RECURSE ${tree})
        execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
        file(READ ${tree}/DEBIAN/control control)
        string(STRIP "${control}" control)
        file(WRITE ${tree}/DEBIAN/control "${control}\nBuilt-Using: ${CPACK_DEBIAN_BUILT_USING}\n")
        execute_process(COMMAND chmod -R u=rwX,go=rX ${tree} COMMAND_ERROR_IS_FATAL ANY)
        execute_process(
            COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${package}
            OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
        file(REMOVE_RECURSE ${tree})
    elseif(package MATCHES "\\.(tar\\.gz|zip)$" AND CPACK_COMPUTERNAME_PYTHON)
        execute_process(COMMAND ${CPACK_COMPUTERNAME_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/normalize_archive.py ${package}
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
