# qm_embed_resources(<target> RESOURCES TYPE:NAME=FILE ...)
# Appends the resource block to <target>'s file after every link.
function(qm_embed_resources target)
    cmake_parse_arguments(R "" "" "RESOURCES" ${ARGN})
    set(files)
    foreach(spec ${R_RESOURCES})
        string(REGEX REPLACE "^[^=]*=" "" file "${spec}")
        list(APPEND files "${file}")
    endforeach()
    add_dependencies(${target} qm-resblock)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND qm-resblock $<TARGET_FILE:${target}> ${R_RESOURCES}
        COMMENT "Embedding resources into ${target}"
        VERBATIM)
    # Relink when a resource changes.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${files})
endfunction()
