# `format` rewrites every source file with the repository's style; `format-check` fails, naming
# the files, when one is not formatted (scripts/test.sh runs it).
find_program(CLANG_FORMAT_PROGRAM NAMES clang-format clang-format-14 REQUIRED)
file(GLOB_RECURSE QM_FORMAT_FILES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h
    ${CMAKE_SOURCE_DIR}/tools/*.cpp ${CMAKE_SOURCE_DIR}/tools/*.h
    ${CMAKE_SOURCE_DIR}/tests/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.h
    ${CMAKE_SOURCE_DIR}/bench/*.cpp ${CMAKE_SOURCE_DIR}/bench/*.h)
add_custom_target(format COMMAND ${CLANG_FORMAT_PROGRAM} -i ${QM_FORMAT_FILES}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} COMMENT "clang-format")
add_custom_target(format-check
    COMMAND ${CLANG_FORMAT_PROGRAM} --dry-run --Werror ${QM_FORMAT_FILES}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} COMMENT "clang-format --dry-run")
