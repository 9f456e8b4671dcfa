# The self-update: script texts and self paths (unit), update runs against the in-process fault
# server (integration), and a real self-update of a probe executable against nginx + php-fpm.
qm_add_gtest(selfupdate_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SelfUpdateScriptTest.cpp
    LIBS qm_engine
    LABELS unit)
qm_add_gtest(selfupdate_run_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SelfUpdateRunTest.cpp ${CMAKE_CURRENT_LIST_DIR}/EngineTestUtil.h
    LIBS qm_engine qm_test_engine_support
    LABELS integration)
