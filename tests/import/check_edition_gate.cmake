# Lists the symbols of the shipped module: the refusing gate's own function must be there and the
# admitting one absent.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -C ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm could not list ${MODULE}")
endif()
string(FIND "${symbols}" "refuseUnauthorizedEdition()" refusing)
string(FIND "${symbols}" "admitDevelopmentEdition()" admitting)
if(refusing EQUAL -1 OR NOT admitting EQUAL -1)
    message(FATAL_ERROR "the shipped module does not link the refusing edition gate only")
endif()
message(STATUS "refusing edition gate linked")
