# Makes a factory kit's WAV files afresh with the kit's own script, in a scratch folder, and checks that
# they are the committed files byte for byte: the script alone makes the kit's samples, the same on every run.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${PYTHON} ${KIT}/source/make-samples.py ${WORK} RESULT_VARIABLE code ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${KIT}/source/make-samples.py failed (${code}):\n${err}")
endif()

file(GLOB_RECURSE made RELATIVE "${WORK}/samples" "${WORK}/samples/*")
file(GLOB_RECURSE committed RELATIVE "${KIT}/samples" "${KIT}/samples/*")
list(SORT made)
list(SORT committed)
if(NOT made STREQUAL committed)
    message(FATAL_ERROR "the script makes ${made}, the kit holds ${committed}")
endif()
foreach(name ${made})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/samples/${name}" "${KIT}/samples/${name}"
                    RESULT_VARIABLE differ)
    if(differ)
        message(FATAL_ERROR "samples/${name} is not what ${KIT}/source/make-samples.py makes")
    endif()
endforeach()
