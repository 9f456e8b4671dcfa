# Runs a fuzz target once over every file of the given folders (seeds and regressions).
# Usage: cmake -DTARGET=<binary> -DDIRS=<dir;dir> -P Replay.cmake
set(inputs)
foreach(dir ${DIRS})
    if(IS_DIRECTORY ${dir})
        file(GLOB_RECURSE found LIST_DIRECTORIES false ${dir}/*)
        list(APPEND inputs ${found})
    endif()
endforeach()
list(FILTER inputs EXCLUDE REGEX "/README[^/]*$")
list(SORT inputs)
list(LENGTH inputs count)
if(count EQUAL 0)
    message(FATAL_ERROR "no inputs in ${DIRS}")
endif()
# Passed as files, libFuzzer runs each input once and writes nothing; the replay driver of
# the other builds takes the same arguments.
execute_process(COMMAND ${TARGET} ${inputs} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET} failed (${result}) on one of ${count} inputs")
endif()
message(STATUS "${count} inputs replayed")
