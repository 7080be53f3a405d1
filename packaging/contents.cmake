# shipped_files(CONTENTS SYSTEM SOURCE_DIR BINARY_DIR PROGRAM OUT): the files of SYSTEM (posix or
# windows) that CONTENTS (contents.txt) lists, as a list of path, mode and file triples, the
# program's first: each file where the source tree or the build has it, the program as PROGRAM.
# The packaging and the MSI's script both read the list through this, so that a file shipped is
# one line of contents.txt.
function(shipped_files contents system source_dir binary_dir program_file out)
    file(STRINGS ${contents} lines REGEX "^[a-z]")
    set(files)
    foreach(line IN LISTS lines)
        string(REGEX MATCHALL "[^ ]+" columns "${line}")
        list(GET columns 0 given_system)
        list(GET columns 1 path)
        list(GET columns 2 mode)
        list(GET columns 3 from)
        if(NOT given_system STREQUAL system)
            continue()
        endif()
        if(from STREQUAL "program")
            list(PREPEND files ${path} ${mode} ${program_file})
            continue()
        endif()
        string(REGEX REPLACE "^source/" "${source_dir}/" from "${from}")
        string(REGEX REPLACE "^build/" "${binary_dir}/" from "${from}")
        list(APPEND files ${path} ${mode} ${from})
    endforeach()
    set(${out} ${files} PARENT_SCOPE)
endfunction()
