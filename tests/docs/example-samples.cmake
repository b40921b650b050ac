# Makes the sample kit's WAV files afresh in a scratch copy of the kit and checks that the kit loads them.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${KIT}/kit.json" DESTINATION "${WORK}")

execute_process(COMMAND ${PYTHON} ${SCRIPT} ${WORK} RESULT_VARIABLE code ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${SCRIPT} failed (${code}):\n${err}")
endif()

execute_process(COMMAND ${VORTAKI} check ${WORK} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "the kit with freshly made samples does not load:\n${out}${err}")
endif()
