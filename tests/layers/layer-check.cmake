# Builds each probe of CMakeLists.txt and compares what happened with what its layer allows: a header of the
# layer or one below compiles, one above is not found. A probe that fails for any other reason fails here.
set(failures "")
foreach(probe IN LISTS PROBES)
    string(REPLACE ":" ";" probe "${probe}")
    list(GET probe 0 target)
    list(GET probe 1 layer)
    list(GET probe 2 header)
    list(GET probe 3 builds)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    # GCC's words for a header not found, then clang's.
    string(FIND "${out}${err}" "${header}: No such file or directory" missing)
    if(missing EQUAL -1)
        string(FIND "${out}${err}" "'${header}' file not found" missing)
    endif()
    if(builds STREQUAL "yes" AND NOT code EQUAL 0)
        string(APPEND failures "${layer} cannot include ${header}:\n${out}${err}\n")
    elseif(builds STREQUAL "no" AND (code EQUAL 0 OR missing EQUAL -1))
        string(APPEND failures "${layer} includes ${header}, a layer above it (exit ${code}):\n${out}${err}\n")
    endif()
endforeach()

# A relative include would reach past the include folders.
foreach(folder core library plugin editor tools)
    file(GLOB_RECURSE units ${SOURCE}/${folder}/*.h ${SOURCE}/${folder}/*.cpp ${SOURCE}/${folder}/*.inc)
    foreach(unit IN LISTS units)
        file(STRINGS ${unit} climbs REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]\\.\\./")
        if(climbs)
            string(APPEND failures "${unit} includes through a parent folder: ${climbs}\n")
        endif()
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
