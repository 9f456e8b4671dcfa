# cmake -P IncludeScan.cmake: include roots cannot stop a relative include, which the compiler
# resolves from the including file's own folder. This fails on
#   - any include with "../" under src/,
#   - an include of the platform's widget side (platform/gui/..., or gui/... from src/platform)
#     in the core's layers and the tools built on the core alone.
#
#   -DROOT=<source tree> -DCORE=<folders or files relative to ROOT>
#   -DCORE_FLAT=<folders scanned without their subfolders>
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY ${ROOT}/src)
    message(FATAL_ERROR "IncludeScan: ROOT must name a source tree with src/")
endif()

set(extensions h hpp cpp cc inc)
set(include "^[ \t]*#[ \t]*include[ \t]*[\"<]")

function(sources_in place recurse out)
    set(found)
    if(IS_DIRECTORY ${ROOT}/${place})
        foreach(ext ${extensions})
            if(recurse)
                file(GLOB_RECURSE files ${ROOT}/${place}/*.${ext})
            else()
                file(GLOB files ${ROOT}/${place}/*.${ext})
            endif()
            list(APPEND found ${files})
        endforeach()
    elseif(EXISTS ${ROOT}/${place})
        list(APPEND found ${ROOT}/${place})
    endif()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# Lines of `file` that match `pattern` (anchored at a line's start), as "file:line: text".
function(matching_lines file pattern out)
    set(hits "")
    # Most files have no such line: one look at the whole text first.
    file(READ ${file} text)
    string(REGEX REPLACE "^\\^" "" loose "${pattern}")
    if(NOT text MATCHES "${loose}")
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    file(STRINGS ${file} lines)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "${pattern}")
            file(RELATIVE_PATH name ${ROOT} ${file})
            string(APPEND hits "  ${name}:${number}: ${line}\n")
        endif()
    endforeach()
    set(${out} "${hits}" PARENT_SCOPE)
endfunction()

set(failures "")
sources_in(src TRUE all)
foreach(file ${all})
    matching_lines(${file} "${include}[^\">]*\\.\\./" hits)
    string(APPEND failures "${hits}")
endforeach()

set(core)
foreach(place ${CORE})
    sources_in(${place} TRUE files)
    list(APPEND core ${files})
endforeach()
foreach(place ${CORE_FLAT})
    sources_in(${place} FALSE files)
    list(APPEND core ${files})
endforeach()
list(REMOVE_DUPLICATES core)
foreach(file ${core})
    matching_lines(${file} "${include}[ \t]*(\\./)*platform/gui/" hits)
    string(APPEND failures "${hits}")
    get_filename_component(folder ${file} DIRECTORY)
    if(folder STREQUAL "${ROOT}/src/platform")
        matching_lines(${file} "${include}[ \t]*(\\./)*gui/" hits)
        string(APPEND failures "${hits}")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "Includes past the layers' include roots (relative, or the platform's "
                        "widget side from the core):\n${failures}")
endif()
list(LENGTH all scanned)
list(LENGTH core coreCount)
message(STATUS "${scanned} files under src/ and ${coreCount} core files include nothing past "
               "their layer")
