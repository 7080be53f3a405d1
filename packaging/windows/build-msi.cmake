# Builds the MSI with wixl, reproducibly. Run as cmake -D<variable>=<value>... -P build-msi.cmake:
#   MSI                        the file to write
#   WXS, ENVIRONMENT_TABLE     computername.wxs (its files left to this script) and Environment.idt,
#                              beside this script
#   CONTENTS                   packaging/contents.txt, whose Windows files it installs, side by side
#   SOURCE_DIR, BINARY_DIR     where they are, in the source tree and in the build
#   EXE                        the program, which is the component's key path
#   VERSION                    X.Y.Z, or X.Y.Z.N for a build after X.Y.Z (Windows reads three)
#   UPGRADE_CODE, PRODUCT_CODE, COMPONENT_GUID
#   RELEASE_EPOCH              the time to give the MSI when SOURCE_DATE_EPOCH is unset
#   WIXL, MSIBUILD             the tools
# wixl writes the time it runs and a random package code into the summary information, and the
# cabinet keeps each file's time: the times come from SOURCE_DATE_EPOCH instead (the clock that
# wixl and msibuild see stopped there by libfaketime), and the package code from the finished
# package itself.

cmake_minimum_required(VERSION 3.25)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
    set(epoch ${RELEASE_EPOCH})
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch}) # string(TIMESTAMP) then tells that time
string(TIMESTAMP build_time "%Y-%m-%d %H:%M:%S" UTC)
set(ENV{TZ} UTC)
# libfaketime preloaded by the loader's own name for the system's library folder, as faketime
# names it, and not through faketime. Each keeps a semaphore in /dev/shm named by its process ID,
# which one killed leaves behind: faketime given that ID again fails on it, the library does
# without.
set(frozen_clock
    ${CMAKE_COMMAND} -E env "LD_PRELOAD=/usr/\$LIB/faketime/libfaketime.so.1" "FAKETIME=${build_time}")
# Where the library is missing the loader says so and runs the program on the real clock.
execute_process(COMMAND ${frozen_clock} date -u "+%Y-%m-%d %H:%M:%S"
    OUTPUT_VARIABLE frozen_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT frozen_time STREQUAL build_time)
    message(FATAL_ERROR "libfaketime (Debian's package of that name) must stop the clock at "
        "${build_time}; under it date says \"${frozen_time}\"")
endif()

# The exe's version as its version resource gives it: four numbers.
set(file_version ${VERSION})
if(VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    set(file_version ${VERSION}.0)
endif()

get_filename_component(stage ${MSI} DIRECTORY)
set(stage ${stage}/msi-stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
# Each file by its name, and its File element for the .wxs: an Id is the name with any character
# but a letter, digit, _ or . as _ (as tools/check-release expects it), the program's the key path.
include(${CMAKE_CURRENT_LIST_DIR}/../contents.cmake)
shipped_files(${CONTENTS} windows ${SOURCE_DIR} ${BINARY_DIR} ${EXE} files)
set(names)
set(FILE_ELEMENTS)
set(key_path " KeyPath=\"yes\"")
while(files)
    list(POP_FRONT files path mode from)
    get_filename_component(name "${path}" NAME)
    string(REGEX REPLACE "[^A-Za-z0-9_.]" "_" id "${name}")
    if(name IN_LIST names)
        message(FATAL_ERROR "contents.txt gives two Windows files named ${name}, which the MSI installs side by side")
    endif()
    file(COPY_FILE ${from} ${stage}/${name})
    list(APPEND names ${name})
    string(APPEND FILE_ELEMENTS "<File Id=\"${id}\" Source=\"${name}\"${key_path}/>")
    set(key_path)
endwhile()
execute_process(COMMAND touch -d @${epoch} ${names} WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
configure_file(${WXS} ${stage}/computername.wxs @ONLY)

file(REMOVE ${MSI})
execute_process(
    COMMAND ${frozen_clock} ${WIXL} --arch x64 -D Version=${VERSION} -D UpgradeCode=${UPGRADE_CODE}
        -D ProductCode=${PRODUCT_CODE} -D ComponentGuid=${COMPONENT_GUID} -o ${MSI} computername.wxs
    WORKING_DIRECTORY ${stage} # wixl finds the files by their names, here
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(
    COMMAND ${frozen_clock} ${MSIBUILD} ${MSI}
        -i ${ENVIRONMENT_TABLE}
        -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
        -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
        # The installed-programs entry names the folder, once CostFinalize has resolved it
        # (wixl would make this action deferred and run it too late).
        -q "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
        -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetInstallLocation', 1001)"
        # wixl leaves the exe's version and language out; they are those of its version resource.
        -q "UPDATE `File` SET `Version` = '${file_version}', `Language` = '1033' WHERE `File` = 'computername.exe'"
    COMMAND_ERROR_IS_FATAL ANY)
# The package code names this package and no other: Windows Installer caches packages by it. So
# it is derived from the package's own bytes, written first with a placeholder code: any change to
# what goes in (a file, a table, the time, the tools' output) gives another code, and the same
# inputs the same one.
function(set_package_code code)
    execute_process(
        COMMAND ${frozen_clock} ${MSIBUILD} ${MSI}
            -s "computername ${VERSION}" "The computername developers" "x64;1033" "{${code}}"
        COMMAND_ERROR_IS_FATAL ANY)
endfunction()
set_package_code(00000000-0000-0000-0000-000000000000)
file(SHA256 ${MSI} digest)
string(UUID package_code NAMESPACE ${UPGRADE_CODE} NAME "package ${digest}" TYPE SHA1 UPPER)
set_package_code(${package_code})
