# qm_include_root(<target> <folder>...): the target's own include root, a folder under the build
# tree holding links to the files of src/<folder> for each folder given: its own and those below
# it. An include of a layer above (#include "engine/..." from transfer) then finds no file and
# the build fails.
#
# Subfolders are not reached through their parent: one is linked only when named itself
# ("platform/gui"), so the core's layers cannot include the widget side of the platform.

# Removes the links below `dir` and the folders that held them, never what a link points to.
function(qm_clear_links dir)
    file(GLOB entries LIST_DIRECTORIES true ${dir}/*)
    foreach(entry ${entries})
        if(IS_SYMLINK ${entry})
            file(REMOVE ${entry})
        elseif(IS_DIRECTORY ${entry})
            qm_clear_links(${entry})
        endif()
    endforeach()
    # Empty now, unless something other than links was put there by hand.
    file(GLOB left LIST_DIRECTORIES true ${dir}/*)
    if(NOT left)
        file(REMOVE_RECURSE ${dir})
    endif()
endfunction()

function(qm_include_root target)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    # Made afresh at every configure: a folder dropped from the list, or a file that went,
    # leaves nothing reachable behind.
    if(IS_SYMLINK ${root})
        file(REMOVE ${root})
    elseif(IS_DIRECTORY ${root})
        qm_clear_links(${root})
    endif()
    foreach(folder ${ARGN})
        set(place ${root}/${folder})
        file(MAKE_DIRECTORY ${place})
        # CONFIGURE_DEPENDS: files that come or go configure again.
        file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS
            ${CMAKE_SOURCE_DIR}/src/${folder}/*)
        foreach(entry ${entries})
            if(NOT IS_DIRECTORY ${entry})
                get_filename_component(name ${entry} NAME)
                file(CREATE_LINK ${entry} ${place}/${name} SYMBOLIC)
            endif()
        endforeach()
    endforeach()
    target_include_directories(${target} PUBLIC ${root})
endfunction()
