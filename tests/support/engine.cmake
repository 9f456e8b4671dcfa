# qm_test_transfer_support: the recording window and queued window thread (view support) and
# the in-process fault server with test-time publishing (FaultServer) for the transfer tests;
# qm_test_engine_support adds the engine for the engine tests.
add_library(qm_test_transfer_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/FaultServer.cpp ${CMAKE_CURRENT_LIST_DIR}/FaultServer.h)
target_include_directories(qm_test_transfer_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(qm_test_transfer_support PUBLIC qm_test_view_support qm_test_loopback
    qm_signing qm_frontend qm_transfer qm_platform BZip2::BZip2 OpenSSL::Crypto Threads::Threads)
add_library(qm_test_engine_support INTERFACE)
target_link_libraries(qm_test_engine_support INTERFACE qm_test_transfer_support qm_engine)
