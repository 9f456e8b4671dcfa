# tallowin run as a program on a stand-in launcher: a small executable that reads its own
# settings the way the launcher does and carries a resource block (the font) like it.
add_executable(settings_probe ${CMAKE_CURRENT_LIST_DIR}/SettingsProbe.cpp)
target_link_libraries(settings_probe PRIVATE qm_settings)
qm_embed_resources(settings_probe
    RESOURCES RCDATA:TRAJANPRO=${CMAKE_SOURCE_DIR}/resources/fonts/Cinzel-Regular.ttf)

qm_add_gtest(tallowin_cli_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TallowinCliTest.cpp
    LIBS qm_settings
    LABELS unit)
add_dependencies(tallowin_cli_tests tallowin settings_probe)
target_compile_definitions(tallowin_cli_tests PRIVATE
    QM_TALLOWIN_PATH="$<TARGET_FILE:tallowin>"
    QM_SETTINGS_PROBE_PATH="$<TARGET_FILE:settings_probe>")
