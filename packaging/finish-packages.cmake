# Run by CPack once it has made the packages, so that they hold the same bytes whoever builds
# them, under any uid, gid or umask:
# - the .deb gets the Built-Using field that CPack does not write, an Installed-Size counted from
#   its files rather than from what the file system says of its folders, and is put together
#   again by dpkg-deb, owned by root, with the modes that Debian expects;
# - the tarball and the zip are rewritten as root's, with those modes (CPack records the
#   builder's uid and modes).

# installed_size(TREE OUT): the size in KiB of what the package in TREE installs, as
# dpkg-gencontrol counts it: each file and link its size rounded up to a KiB, each folder (the
# top one too) 1 KiB; DEBIAN/ is not installed. CPack counts what the file system reports for
# folders, which differs from one file system to another (tmpfs, ext4).
function(installed_size tree out)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/*)
    set(kib 1)
    list(FILTER entries EXCLUDE REGEX "^DEBIAN(/|$)")
    foreach(entry IN LISTS entries)
        set(entry ${tree}/${entry})
        if(IS_SYMLINK ${entry})
            file(READ_SYMLINK ${entry} target)
            string(LENGTH "${target}" bytes)
        elseif(IS_DIRECTORY ${entry})
            math(EXPR kib "${kib} + 1")
            continue()
        else()
            file(SIZE ${entry} bytes)
        endif()
        math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endforeach()
    set(${out} ${kib} PARENT_SCOPE)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.deb$")
        set(tree ${CPACK_TOPLEVEL_DIRECTORY}/deb-tree)
        file(REMOVE_RECURSE ${tree})
        execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
        file(READ ${tree}/DEBIAN/control control)
        string(STRIP "${control}" control)
        installed_size(${tree} kib)
        string(REGEX REPLACE "(^|\n)Installed-Size: [0-9]+" "\\1Installed-Size: ${kib}" control "${control}")
        file(WRITE ${tree}/DEBIAN/control "${control}\nBuilt-Using: ${CPACK_DEBIAN_BUILT_USING}\n")
        execute_process(COMMAND chmod -R u=rwX,go=rX ${tree} COMMAND_ERROR_IS_FATAL ANY)
        execute_process(
            COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${package}
            OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
        file(REMOVE_RECURSE ${tree})
    elseif(package MATCHES "\\.(tar\\.gz|zip)$" AND CPACK_COMPUTERNAME_PYTHON)
        # Isolated: no site folder's .pth, user site or PYTHON* variable runs in it.
        execute_process(COMMAND ${CPACK_COMPUTERNAME_PYTHON} -I -S ${CMAKE_CURRENT_LIST_DIR}/normalize_archive.py ${package}
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
