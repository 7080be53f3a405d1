# How our binaries are compiled and linked, carried by interface targets:
#   computername_warnings             warnings, for all of our own code;
#   computername_hardened_code        compile options for every object we ship;
#   computername_hardened_executable  link options for every executable we ship:
#                                     self-contained, hardened and reproducible.

add_library(computername_warnings INTERFACE)
add_library(computername_hardened_code INTERFACE)
add_library(computername_hardened_executable INTERFACE)

if(MSVC)
    target_compile_options(computername_warnings INTERFACE /W4 /permissive-)
    # /Brepro: no time stamps, so the same sources give the same bytes.
    target_compile_options(computername_hardened_code INTERFACE /Brepro)
    target_link_options(computername_hardened_executable INTERFACE
        /Brepro /DYNAMICBASE /HIGHENTROPYVA /NXCOMPAT)
    return()
endif()

target_compile_options(computername_warnings INTERFACE -Wall -Wextra -Wpedantic)
# What we ship carries no symbols or debug data.
target_link_options(computername_hardened_executable INTERFACE $<$<CONFIG:Release,MinSizeRel>:-s>)
# No source or build directory in the binary.
target_compile_options(computername_hardened_code INTERFACE
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)

if(WIN32)
    # MinGW-w64: no libstdc++, libgcc or winpthread DLL; ASLR with high-entropy addresses (the
    # base relocations stay), DEP, and no link time stamp.
    target_link_options(computername_hardened_executable INTERFACE
        -static
        -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
        -Wl,--no-insert-timestamp)
    return()
endif()

target_compile_options(computername_hardened_code INTERFACE
    -fPIE -fstack-protector-strong
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
# Packed relative relocations: a smaller file and less work at start-up.
target_link_options(computername_hardened_executable INTERFACE
    -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack -Wl,-z,pack-relative-relocs)

if(COMPUTERNAME_SANITIZE)
    # The sanitizers' runtimes cannot be linked statically, so this build, tests included, is
    # linked dynamically.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
else()
    # A static PIE: self-contained, and still loaded at a random address.
    target_link_options(computername_hardened_executable INTERFACE -static-pie)
endif()
