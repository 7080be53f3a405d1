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
string(JSON release_facts SET "{}" version "\"${COMPUTERNAME_VERSION}\"")
string(JSON release_facts SET "${release_facts}" release_date "\"${COMPUTERNAME_VERSION_DATE}\"")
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

# Every file shipped beside the program, as packaging/contents.txt lists it for this system (the
# release's check reads it too): from the build or the source tree, to its path and mode.
if(WIN32)
    set(shipped_by windows)
else()
    set(shipped_by posix)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/contents.txt"
    "${PROJECT_SOURCE_DIR}/packaging/debian/control-fields")
include(packaging/contents.cmake)
shipped_files(${PROJECT_SOURCE_DIR}/packaging/contents.txt ${shipped_by} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
    $<TARGET_FILE:computername> shipped)
# The program comes first, and install(TARGETS) installs it.
list(POP_FRONT shipped)
list(POP_FRONT shipped)
list(POP_FRONT shipped)
while(shipped)
    list(POP_FRONT shipped path mode from)
    get_filename_component(folder "${path}" DIRECTORY)
    get_filename_component(name "${path}" NAME)
    if(folder STREQUAL "")
        set(folder .)
    endif()
    set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    if(mode STREQUAL 0755)
        list(APPEND permissions OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
    endif()
    # What the build may not make (the changelog, without Python) is left out, as warned.
    install(FILES ${from} DESTINATION ${folder} RENAME ${name} PERMISSIONS ${permissions} OPTIONAL)
    list(APPEND shipped_beside ${from})
endwhile()

if(NOT WIN32)
    # Where Debian looks for them: a machine-readable copyright file and a compressed changelog.
    configure_file(packaging/debian/copyright.in copyright @ONLY)
    # The Debian changelog is CHANGELOG.md's every version up to this one, this one dated as the
    # build dates the release; configuring again whenever either file changes.
    find_package(Python3 COMPONENTS Interpreter)
    if(Python3_FOUND)
        set(changelog_script ${PROJECT_SOURCE_DIR}/packaging/changelog.py)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${changelog_script})
        set(snapshot "")
        if(NOT COMPUTERNAME_VERSION STREQUAL PROJECT_VERSION)
            set(snapshot --snapshot ${COMPUTERNAME_VERSION})
        endif()
        execute_process(
            COMMAND ${Python3_EXECUTABLE} -I -S ${changelog_script} debian ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                ${PROJECT_VERSION} ${COMPUTERNAME_MAINTAINER} --date ${COMPUTERNAME_VERSION_DATE} ${snapshot}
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
    else()
        message(WARNING "No Python 3: the .deb will carry no changelog.")
    endif()
endif()

# CPack gets every value as it is here: a maintainer's name is not read again as CMake code.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${COMPUTERNAME_VERSION})
set(CPACK_PACKAGE_VENDOR "The computername developers")
set(CPACK_PACKAGE_CONTACT "${COMPUTERNAME_MAINTAINER}")
# The summary, the long description (wrapped as Debian wants it: lines of at most 80
# characters), the section and the priority, as packaging/debian/control-fields gives them.
file(STRINGS packaging/debian/control-fields control_fields REGEX "^[A-Z ]")
set(description_lines "")
foreach(line IN LISTS control_fields)
    if(line MATCHES "^Description: (.*)")
        set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Section: (.*)")
        set(control_section "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Priority: (.*)")
        set(control_priority "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ (.*)")
        list(APPEND description_lines "${CMAKE_MATCH_1}")
    endif()
endforeach()
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION ${description_lines})
# Packages and CPack's scratch files land in the build tree, wherever cpack is run from.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# A source package holds the sources alone: no build trees, release output or Git data.
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/dist/")
set(CPACK_SOURCE_GENERATOR TGZ)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${COMPUTERNAME_VERSION}-win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION ${control_section})
    set(CPACK_DEBIAN_PACKAGE_PRIORITY ${control_priority})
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
    if(WIXL AND MSIBUILD)
        # Fixed for good: the upgrade code ties every version together, and the component keeps
        # its identity from one version to the next. The product code is new with each version.
        set(upgrade_code 81167E16-4812-4EAF-AE92-87DBCB1E2698)
        set(component_guid 79453637-C79E-41C6-ACF1-6E3E0B145A1F)
        string(UUID product_code NAMESPACE ${upgrade_code} NAME "product ${COMPUTERNAME_VERSION}" TYPE SHA1 UPPER)
        execute_process(COMMAND date -u -d ${COMPUTERNAME_VERSION_DATE} +%s
            OUTPUT_VARIABLE release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(msi ${CPACK_PACKAGE_DIRECTORY}/${PROJECT_NAME}-${COMPUTERNAME_VERSION}-win64.msi)
        set(msi_sources ${PROJECT_SOURCE_DIR}/packaging/windows)
        add_custom_command(OUTPUT ${msi}
            COMMAND ${CMAKE_COMMAND}
                -DMSI=${msi} -DWXS=${msi_sources}/computername.wxs
                -DENVIRONMENT_TABLE=${msi_sources}/Environment.idt
                -DCONTENTS=${PROJECT_SOURCE_DIR}/packaging/contents.txt
                -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${PROJECT_BINARY_DIR}
                -DEXE=$<TARGET_FILE:computername>
                -DVERSION=${COMPUTERNAME_WINDOWS_VERSION} -DUPGRADE_CODE=${upgrade_code}
                -DPRODUCT_CODE=${product_code} -DCOMPONENT_GUID=${component_guid}
                -DRELEASE_EPOCH=${release_epoch}
                -DWIXL=${WIXL} -DMSIBUILD=${MSIBUILD}
                -P ${msi_sources}/build-msi.cmake
            DEPENDS computername ${msi_sources}/computername.wxs ${msi_sources}/Environment.idt
                ${msi_sources}/build-msi.cmake ${PROJECT_SOURCE_DIR}/packaging/contents.cmake
                ${PROJECT_SOURCE_DIR}/packaging/contents.txt ${shipped_beside}
            VERBATIM)
        add_custom_target(msi DEPENDS ${msi})
    endif()
endif()
