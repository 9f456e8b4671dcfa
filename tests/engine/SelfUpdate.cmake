# The self-update: script texts and self paths (unit), update runs against the in-process fault
# server (integration), and a real self-update of a probe executable against nginx + php-fpm.
qm_add_gtest(selfupdate_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SelfUpdateScriptTest.cpp
    LIBS qm_engine qm_test_process
    LABELS unit)
qm_add_gtest(selfupdate_run_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SelfUpdateRunTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/EngineFixture.h
    LIBS qm_engine qm_test_engine_support
    LABELS integration)

include(${CMAKE_CURRENT_LIST_DIR}/SelfUpdateProbe.cmake)

qm_add_gtest(selfupdate_e2e_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SelfUpdateEndToEndTest.cpp
    LIBS qm_platform qm_test_engine_support qm_test_webserver
    LABELS e2e)
add_dependencies(selfupdate_e2e_tests selfupdate_probe)
target_compile_definitions(selfupdate_e2e_tests PRIVATE
    QM_SELFUPDATE_PROBE="$<TARGET_FILE:selfupdate_probe>")
