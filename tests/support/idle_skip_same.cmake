# Runs one scenario with the idle skip on and off and fails unless the two transcripts (and
# exit statuses) are the same to the byte.
#   cmake -DPROGRAM=seedcounter -DSCENARIO=file.scn -P idle_skip_same.cmake
execute_process(COMMAND ${PROGRAM} --script ${SCENARIO}
  OUTPUT_VARIABLE skipping ERROR_VARIABLE skipping_errors RESULT_VARIABLE skipping_status)
execute_process(COMMAND ${PROGRAM} --no-idle-skip --script ${SCENARIO}
  OUTPUT_VARIABLE every_turn ERROR_VARIABLE every_turn_errors RESULT_VARIABLE every_turn_status)
if(NOT skipping STREQUAL every_turn OR NOT skipping_errors STREQUAL every_turn_errors
   OR NOT skipping_status STREQUAL every_turn_status)
  message(FATAL_ERROR "${SCENARIO}: the idle skip changed the run\n"
    "--- with the skip (exit ${skipping_status}):\n${skipping}${skipping_errors}\n"
    "--- without it (exit ${every_turn_status}):\n${every_turn}${every_turn_errors}")
endif()
