# Runs the Windows extraction platform driver under Wine with a folder of host links (WINE, DRIVER, LINKS):
# "folder-link" to the empty folder "empty", "file-link" to "file.txt" and "dangling-link" to nothing.
file(REMOVE_RECURSE ${LINKS})
file(MAKE_DIRECTORY ${LINKS}/empty)
file(WRITE ${LINKS}/file.txt "f")
file(CREATE_LINK ${LINKS}/empty ${LINKS}/folder-link SYMBOLIC)
file(CREATE_LINK ${LINKS}/file.txt ${LINKS}/file-link SYMBOLIC)
file(CREATE_LINK ${LINKS}/missing ${LINKS}/dangling-link SYMBOLIC)
# Wine shows the host's root as drive Z.
string(REPLACE "/" "\\" windows_links "Z:${LINKS}")
execute_process(COMMAND ${WINE} ${DRIVER} ${windows_links} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the driver failed (${result})")
endif()
