# What a release ships beside the program, and the packages made of it: a zip and an MSI on
# Windows, a tarball and a .deb on POSIX. CPack makes all but the MSI, which wixl makes
# (target msi).

set(COMPUTERNAME_MAINTAINER "The computername developers <maintainers@computername.invalid>"
    CACHE STRING "Who answers for the packages, as \"Name <address>\"")

# The runtime libraries linked in statically that the notices name: the file that brings each in,
# its terms as an SPDX expression, and what it is, from the table the build record reads too. Its
# Debian package tells its source and its copyright file.
if(WIN32)
    set(platform windows)
else()
    set(platform linux)
endif()
set(static_runtimes "")
set(runtime_table "${PROJECT_SOURCE_DIR}/packaging/static-runtimes.tsv")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${runtime_table}")
file(STRINGS "${runtime_table}" runtime_rows REGEX "^[a-z]+\t[^\t]+\t")
foreach(row IN LISTS runtime_rows)
    string(REPLACE "\t" ";" row "${row}")
    list(POP_FRONT row where)
    if(where STREQUAL "any" OR where STREQUAL platform)
        list(APPEND static_runtimes ${row})
    endif()
endforeach()

set(runtime_list "")
set(runtime_terms "")
set(built_using "")
# What the release's SBOM and package manifests tell of this build.
string(JSON release_facts SET "{}" version "\"${PROJECT_VERSION}\"")
string(JSON release_facts SET "${release_facts}" release_date "\"${COMPUTERNAME_RELEASE_DATE}\"")
string(JSON release_facts SET "${release_facts}" description "\"${PROJECT_DESCRIPTION}\"")
string(JSON release_facts SET "${release_facts}" runtimes "[]")
while(static_runtimes)
    list(POP_FRONT static_runtimes archive terms what)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
        OUTPUT_VARIABLE archive_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${archive_path}" archive_path)
    execute_process(COMMAND dpkg-query --search ${archive_path}
        OUTPUT_VARIABLE owner RESULT_VARIABLE not_found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "[:,].*" "" owner "${owner}")
    if(not_found OR NOT EXISTS /usr/share/doc/${owner}/copyright)
        message(WARNING "No Debian package holds ${archive_path}: the packages will name "
            "${what} without its source or its full terms.")
        string(APPEND runtime_list "- ${what}: ${terms}.\n")
        continue()
    endif()
    execute_process(COMMAND dpkg-query --show "--showformat=\${source:Package}" ${owner}
        OUTPUT_VARIABLE source_package)
    execute_process(COMMAND dpkg-query --show "--showformat=\${source:Version}" ${owner}
        OUTPUT_VARIABLE source_version)
    # A package of another source's code (MinGW-w64's GCC is built from Debian's GCC) names that
    # source in its own Built-Using: the code is that source's too, and advisories name it.
    execute_process(COMMAND dpkg-query --show "--showformat=\${Built-Using}" ${owner}
        OUTPUT_VARIABLE origins)
    set(source "${source_package} (= ${source_version})")
    set(runtime "{\"package\": \"${source_package}\", \"version\": \"${source_version}\", \"licence\": \"${terms}\", \"built_from\": []}")
    string(APPEND runtime_list "- ${what}: ${terms}.\n  Source: the Debian source package ${source}")
    list(APPEND built_using "${source}")
    string(REGEX MATCHALL "[^ ,]+ \\(= [^)]+\\)" origins "${origins}")
    foreach(origin IN LISTS origins)
        string(REGEX REPLACE " .*" "" origin_package "${origin}")
        string(REGEX REPLACE ".*\\(= (.*)\\)" "\\1" origin_version "${origin}")
        string(JSON at LENGTH "${runtime}" built_from)
        string(JSON runtime SET "${runtime}" built_from ${at}
            "{\"package\": \"${origin_package}\", \"version\": \"${origin_version}\"}")
        string(APPEND runtime_list ", built from ${origin}")
        list(APPEND built_using "${origin}")
    endforeach()
    string(APPEND runtime_list ".\n")
    string(JSON count LENGTH "${release_facts}" runtimes)
    string(JSON release_facts SET "${release_facts}" runtimes ${count} "${runtime}")
    file(READ /usr/share/doc/${owner}/copyright copyright)
    string(APPEND runtime_terms "\n\n==== /usr/share/doc/${owner}/copyright ====\n\n${copyright}")
endwhile()
file(WRITE ${PROJECT_BINARY_DIR}/release-facts.json "${release_facts}\n")
foreach(licence GPL-3 LGPL-2.1)
    if(runtime_terms MATCHES "/usr/share/common-licenses/${licence}" AND EXISTS /usr/share/common-licenses/${licence})
        file(READ /usr/share/common-licenses/${licence} text)
        string(APPEND runtime_terms "\n\n==== /usr/share/common-licenses/${licence} ====\n\n${text}")
    endif()
endforeach()
string(JOIN ", " built_using ${built_using})
configure_file(packaging/THIRD-PARTY-NOTICES.in THIRD-PARTY-NOTICES @ONLY)

if(WIN32)
    install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
    install(FILES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES DESTINATION . RENAME THIRD-PARTY-NOTICES.txt)
else()
    # Where Debian looks for them: a machine-readable copyright file and a compressed changelog.
    configure_file(packaging/debian/copyright.in copyright @ONLY)
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
    install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES
        DESTINATION ${doc_dir})
    # The Debian changelog is CHANGELOG.md's every version up to this one, this one dated as the
    # build dates the release; configuring again whenever either file changes.
    find_package(Python3 COMPONENTS Interpreter)
    if(Python3_FOUND)
        set(changelog_script ${PROJECT_SOURCE_DIR}/packaging/changelog.py)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${changelog_script})
        execute_process(
            COMMAND ${Python3_EXECUTABLE} ${changelog_script} debian ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                ${PROJECT_VERSION} ${COMPUTERNAME_MAINTAINER} --date ${COMPUTERNAME_RELEASE_DATE}
            OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog
            RESULT_VARIABLE failed ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE)
        if(failed)
            message(FATAL_ERROR "No Debian changelog: ${error}. Each version needs its section in "
                "CHANGELOG.md (see the release checklist in CONTRIBUTING.md).")
        endif()
        add_custom_command(OUTPUT changelog.gz
            COMMAND gzip -9nkf changelog
            DEPENDS ${PROJECT_BINARY_DIR}/changelog)
        add_custom_target(debian_changelog ALL DEPENDS changelog.gz)
        install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir})
    else()
        message(WARNING "No Python 3: the .deb will carry no changelog.")
    endif()
    install(FILES packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME})
endif()

# CPack gets every value as it is here: a maintainer's name is not read again as CMake code.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The computername developers")
set(CPACK_PACKAGE_CONTACT "${COMPUTERNAME_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print the name of the local computer")
# Wrapped as Debian wants a long description: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION [[
computername writes the name of the computer it runs on to standard output,
as one line, and tells its caller through the exit status whether it got the
name: 0 when the line was written, 1 when the name could not be obtained or
the write failed. It is meant for people at a prompt and for scripts that
need to know which machine they are on.]])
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
    # The binary is static: it depends on no other package, and says whose code it holds.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_BUILT_USING "${built_using}")
endif()
# The same bytes whoever builds: folders made by the install get the modes Debian expects, and
# the packages are rewritten as root's, whatever the builder's uid and umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_FOUND)
    message(WARNING "No Python 3: the tarball and the zip will carry the builder's uid and modes.")
endif()
set(CPACK_COMPUTERNAME_PYTHON ${Python3_EXECUTABLE})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish-packages.cmake)

include(CPack)

if(WIN32)
    find_program(WIXL wixl)
    find_program(MSIBUILD msibuild)
    find_program(FAKETIME faketime)
    if(WIXL AND MSIBUILD AND FAKETIME)
        # Fixed for good: the upgrade code ties every version together, and the component keeps
        # its identity from one version to the next. The product code is new with each version.
        set(upgrade_code 81167E16-4812-4EAF-AE92-87DBCB1E2698)
        set(component_guid 79453637-C79E-41C6-ACF1-6E3E0B145A1F)
        string(UUID product_code NAMESPACE ${upgrade_code} NAME "product ${PROJECT_VERSION}" TYPE SHA1 UPPER)
        execute_process(COMMAND date -u -d ${COMPUTERNAME_RELEASE_DATE} +%s
            OUTPUT_VARIABLE release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(msi ${CPACK_PACKAGE_DIRECTORY}/${PROJECT_NAME}-${PROJECT_VERSION}-win64.msi)
        set(msi_sources ${PROJECT_SOURCE_DIR}/packaging/windows)
        add_custom_command(OUTPUT ${msi}
            COMMAND ${CMAKE_COMMAND}
                -DMSI=${msi} -DWXS=${msi_sources}/computername.wxs
                -DENVIRONMENT_TABLE=${msi_sources}/Environment.idt
                -DEXE=$<TARGET_FILE:computername> -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
                -DNOTICES=${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES
                -DVERSION=${PROJECT_VERSION} -DUPGRADE_CODE=${upgrade_code}
                -DPRODUCT_CODE=${product_code} -DCOMPONENT_GUID=${component_guid}
                -DRELEASE_EPOCH=${release_epoch}
                -DWIXL=${WIXL} -DMSIBUILD=${MSIBUILD} -DFAKETIME=${FAKETIME}
                -P ${msi_sources}/build-msi.cmake
            DEPENDS computername ${msi_sources}/computername.wxs ${msi_sources}/Environment.idt
                ${msi_sources}/build-msi.cmake ${PROJECT_SOURCE_DIR}/LICENSE
                ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES
            VERBATIM)
        add_custom_target(msi DEPENDS ${msi})
    endif()
endif()
