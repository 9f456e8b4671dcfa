# The stand-in launcher of the self-update's end-to-end test; the test copies it into a game
# folder. The Windows build makes it too: the Linux build's test then runs it under Wine.
add_executable(selfupdate_probe ${CMAKE_CURRENT_LIST_DIR}/SelfUpdateProbe.cpp)
target_link_libraries(selfupdate_probe PRIVATE qm_engine qm_test_view_support)
target_include_directories(selfupdate_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(selfupdate_probe PRIVATE QM_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
