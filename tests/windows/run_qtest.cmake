# Runs a QtTest program under Wine with its log in a file, prints the log and fails with it.
#   cmake -DWINE=<wine> -DPROGRAM=<test.exe> -DLOG=<file name> -P run_qtest.cmake
file(REMOVE ${LOG})
# A program that does not end fails the check instead of holding the run up.
execute_process(COMMAND ${WINE} ${PROGRAM} -o ${LOG},txt RESULT_VARIABLE status TIMEOUT 300)
if(EXISTS ${LOG})
    file(READ ${LOG} log)
    message("${log}")
else()
    message("${PROGRAM} wrote no log")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
