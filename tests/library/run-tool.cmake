# run(EXPECTED_CODE ARGS...): runs the tool (VORTAKI) with ARGS, fails the script on another exit status,
# and leaves what it printed in `out` and `err`.
function(run expected_code)
    execute_process(COMMAND ${VORTAKI} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL expected_code)
        message(FATAL_ERROR "vortaki ${ARGN}: exit ${code}, expected ${expected_code}\n${out}${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()
