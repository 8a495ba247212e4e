# Runs one .cmd script under Wine's cmd.exe; see quillmar_add_cmd_test.
execute_process(COMMAND ${WINE} cmd /c ${SCRIPT} ${ARGS} RESULT_VARIABLE exit_code)
if(NOT exit_code STREQUAL EXPECT_EXIT)
    message(FATAL_ERROR "${SCRIPT} exited with ${exit_code}, expected ${EXPECT_EXIT}")
endif()
