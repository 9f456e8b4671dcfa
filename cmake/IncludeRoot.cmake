# qm_include_root(<target> <folder>...): the target's own include root, a folder under the build
# tree holding links to src/<folder> for each folder given: its own and those below it. An
# include of a layer above (#include "engine/..." from transfer) then finds no file and the
# build fails.
function(qm_include_root target)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(MAKE_DIRECTORY ${root})
    foreach(folder ${ARGN})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PUBLIC ${root})
endfunction()
