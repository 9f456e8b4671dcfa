# The launcher's tests: the window pair on real widgets (offscreen), its platform pieces, the
# news panel, a full check against a local update server, and one screenshot under Xvfb.
if(QM_GUI_TESTS AND TARGET qm_launcher)
    qm_add_gtest(launcher_tests GUI
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/LauncherTestSupport.h
            ${CMAKE_CURRENT_LIST_DIR}/WindowPairTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ShellPlatformTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/NewsPanelTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/PixelRegionTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/BackgroundArtTest.cpp
        LIBS qm_launcher Qt6::DBus
        LABELS gui)
    target_include_directories(launcher_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/shell)
    if(TARGET qm_news_webengine)
        target_compile_definitions(launcher_tests PRIVATE
            QM_NEWS_PLUGIN="$<TARGET_FILE:qm_news_webengine>")
        add_dependencies(launcher_tests qm_news_webengine)
    endif()
endif()

# Update runs against a real server (nginx + php-fpm, published with qm-publish).
if(QM_GUI_TESTS AND TARGET qm_launcher AND TARGET qm_test_webserver)
    qm_add_gtest(launcher_e2e_tests GUI
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/FullCheckTest.cpp
        LIBS qm_launcher qm_test_webserver
        LABELS gui e2e)
    target_include_directories(launcher_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/shell)
endif()

# The screenshot: the real launcher under Xvfb with openbox and xcompmgr. The skin's form
# pictures (for the expected bar drawing) come with qm_launcher.
if(QM_GUI_TESTS AND TARGET quellmarch AND TARGET tallowin AND TARGET qm_test_webserver)
    qm_add_gtest(launcher_screenshot_test GUI
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenshotTest.cpp
        LIBS qm_launcher qm_test_webserver
        LABELS gui e2e screenshot)
    target_compile_definitions(launcher_screenshot_test PRIVATE
        QM_LAUNCHER_EXE="$<TARGET_FILE:quellmarch>"
        QM_TALLOWIN="$<TARGET_FILE:tallowin>"
        QM_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
    if(TARGET qm_news_webengine)
        target_compile_definitions(launcher_screenshot_test PRIVATE
            QM_NEWS_PLUGIN="$<TARGET_FILE:qm_news_webengine>")
    endif()
    add_dependencies(launcher_screenshot_test quellmarch tallowin)

    # The window pair under a window manager, driven with xdotool.
    qm_add_gtest(launcher_window_manager_test GUI
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowManagerTest.cpp
        LIBS qm_test_webserver
        LABELS gui e2e screenshot)
    target_compile_definitions(launcher_window_manager_test PRIVATE
        QM_LAUNCHER_EXE="$<TARGET_FILE:quellmarch>"
        QM_TALLOWIN="$<TARGET_FILE:tallowin>")
    add_dependencies(launcher_window_manager_test quellmarch tallowin)
endif()

# The self-update with the real launcher: a tallowin-configured copy replaces itself with the
# published one, which then updates the game folder (offscreen platform, nginx + php-fpm).
if(QM_GUI_TESTS AND TARGET quellmarch AND TARGET tallowin AND TARGET qm_test_webserver)
    qm_add_gtest(launcher_selfupdate_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/LauncherSelfUpdateTest.cpp
        LIBS qm_test_webserver qm_test_engine_support
        LABELS e2e)
    target_compile_definitions(launcher_selfupdate_test PRIVATE
        QM_LAUNCHER_EXE="$<TARGET_FILE:quellmarch>"
        QM_TALLOWIN="$<TARGET_FILE:tallowin>")
    add_dependencies(launcher_selfupdate_test quellmarch tallowin)
endif()
