# Embedded settings: resource layout, scrambling, LoadSettings and the install stamp's place.
qm_add_gtest(settings_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsTest.cpp
    LIBS qm_settings
    LABELS unit)
