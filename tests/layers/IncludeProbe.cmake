# cmake -P IncludeProbe.cmake: compiles one-line sources that include a header, with exactly the
# include path a library compiles with (its entry in compile_commands.json), and fails unless
# every ALLOWED header is found and every FORBIDDEN one is not.
#
#   -DCOMMANDS=<build>/compile_commands.json -DTARGET=qm_transfer -DSOURCE_DIR=<sources>
#   -DWORK_DIR=<scratch folder> -DALLOWED=a.h;b.h -DFORBIDDEN=c.h;d.h [-DCOMPILER=<program>]
#
# The allowed headers prove that the compile itself works: a broken invocation would fail for
# every header and so "refuse" the forbidden ones too.
cmake_minimum_required(VERSION 3.25)

foreach(var COMMANDS TARGET SOURCE_DIR WORK_DIR ALLOWED FORBIDDEN)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "IncludeProbe: ${var} not given")
    endif()
endforeach()

file(READ ${COMMANDS} json)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
set(command "")
foreach(i RANGE ${last})
    string(JSON text GET "${json}" ${i} command)
    string(JSON file GET "${json}" ${i} file)
    if(text MATCHES "CMakeFiles/${TARGET}\\.dir/" AND NOT file MATCHES "_autogen/")
        set(command "${text}")
        string(JSON directory GET "${json}" ${i} directory)
        break()
    endif()
endforeach()
if(command STREQUAL "")
    message(FATAL_ERROR "IncludeProbe: no compile command of ${TARGET} in ${COMMANDS}")
endif()

# The compiler and what decides where headers are found; warnings and outputs are dropped.
separate_arguments(words UNIX_COMMAND "${command}")
list(POP_FRONT words compiler)
if(compiler MATCHES "ccache$")
    list(POP_FRONT words compiler)
endif()
if(DEFINED COMPILER)
    set(compiler ${COMPILER})
endif()
set(flags)
set(takeNext FALSE)
foreach(word ${words})
    if(takeNext)
        list(APPEND flags ${word})
        set(takeNext FALSE)
    elseif(word MATCHES "^-(isystem|iquote|idirafter|include)$")
        list(APPEND flags ${word})
        set(takeNext TRUE)
    elseif(word MATCHES "^-(I|D|U|isystem|iquote|idirafter|std=|nostdinc)")
        list(APPEND flags ${word})
    endif()
endforeach()

# The probe sits alone in its folder: a quoted include finds nothing beside it.
set(probeDir ${WORK_DIR}/${TARGET})
file(REMOVE_RECURSE ${probeDir})
file(MAKE_DIRECTORY ${probeDir})

function(probe header result output)
    string(MAKE_C_IDENTIFIER "${header}" name)
    set(source ${probeDir}/${name}.cpp)
    file(WRITE ${source} "#include \"${header}\"\n")
    execute_process(COMMAND ${compiler} ${flags} -E ${source} -o ${probeDir}/${name}.i
        WORKING_DIRECTORY ${directory}
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(${result} ${code} PARENT_SCOPE)
    set(${output} "${out}" PARENT_SCOPE)
endfunction()

foreach(header ${ALLOWED})
    probe(${header} code out)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "${TARGET}: cannot compile even an allowed include of ${header}; "
                            "the probe is broken:\n${out}")
    endif()
endforeach()

set(failures "")
foreach(header ${FORBIDDEN})
    # A header that does not exist at all would be refused for the wrong reason.
    if(NOT EXISTS ${SOURCE_DIR}/src/${header})
        message(FATAL_ERROR "IncludeProbe: ${header} is not a header under src/")
    endif()
    probe(${header} code out)
    string(REPLACE "." "\\." pattern "${header}")
    if(code EQUAL 0)
        string(APPEND failures "${TARGET} can include ${header}\n")
    elseif(NOT out MATCHES "${pattern}: No such file or directory|'${pattern}' file not found")
        string(APPEND failures "${TARGET} finds ${header} (it fails for another reason):\n${out}\n")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "A layer reaches above itself:\n${failures}")
endif()
list(LENGTH ALLOWED allowed)
list(LENGTH FORBIDDEN forbidden)
message(STATUS "${TARGET}: ${allowed} allowed includes found, ${forbidden} upward ones refused")
