# Run by cmake --install: writes the programs' desktop entries, their Exec naming each program
# at the prefix of this install. VANDREL_ENTRY_TEMPLATES and VANDREL_ENTRY_FOLDER come from the
# install rules.

# The program's path as one Exec argument: the quoting of the Desktop Entry rules first, then
# the escapes of a string value, as readers undo them in the other order.
function(vandrel_exec_argument path out)
    set(quoted "${path}")
    foreach(c IN ITEMS "\\" "\"" "`" "$")
        string(REPLACE "${c}" "\\${c}" quoted "${quoted}")
    endforeach()
    string(REPLACE "%" "%%" quoted "${quoted}")
    set(quoted "\"${quoted}\"")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    string(REPLACE "\n" "\\n" quoted "${quoted}")
    string(REPLACE "\r" "\\r" quoted "${quoted}")
    string(REPLACE "\t" "\\t" quoted "${quoted}")
    set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
string(REGEX REPLACE "/$" "" prefix "${prefix}")
foreach(program IN ITEMS Vandrel Orlimet)
    string(TOLOWER "${program}" id)
    vandrel_exec_argument("${prefix}/${program}" VANDREL_EXEC)
    set(entry "$ENV{DESTDIR}${prefix}/${VANDREL_ENTRY_FOLDER}/${id}.desktop")
    message(STATUS "Installing: ${entry}")
    configure_file("${VANDREL_ENTRY_TEMPLATES}/${id}.desktop.in" "${entry}" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
endforeach()
