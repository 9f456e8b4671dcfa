# qm_test_process: programs started by tests (ChildProcess), without a shell.
if(WIN32)
    add_library(qm_test_process STATIC ${CMAKE_CURRENT_LIST_DIR}/win/ChildProcess.cpp)
    target_link_libraries(qm_test_process PRIVATE qm_platform)
else()
    add_library(qm_test_process STATIC ${CMAKE_CURRENT_LIST_DIR}/ChildProcess.cpp)
endif()
target_sources(qm_test_process PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ChildProcess.h)
target_include_directories(qm_test_process PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(qm_test_process PUBLIC Threads::Threads)
if(NOT QM_SERVER_SIDE)
    return()
endif()
# qm_test_webserver: nginx + php-fpm for tests (NginxServer) and the publisher tool
# (runPublish). Linking it also builds qm-publish first.
add_library(qm_test_webserver STATIC
    ${CMAKE_CURRENT_LIST_DIR}/NginxServer.cpp ${CMAKE_CURRENT_LIST_DIR}/NginxServer.h
    ${CMAKE_CURRENT_LIST_DIR}/PublishTool.cpp ${CMAKE_CURRENT_LIST_DIR}/PublishTool.h)
target_include_directories(qm_test_webserver PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(qm_test_webserver PUBLIC qm_test_loopback qm_test_process qm_settings qm_platform)
target_compile_definitions(qm_test_webserver PRIVATE
    QM_SERVE_LOCAL_SCRIPT="${CMAKE_SOURCE_DIR}/server/serve-local.sh")
target_compile_definitions(qm_test_webserver PRIVATE QM_PUBLISH_TOOL="$<TARGET_FILE:qm-publish>")
add_dependencies(qm_test_webserver qm-publish)
