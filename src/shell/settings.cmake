# Embedded settings: the resource layout shared with tallowin, GlobalSettings and LoadSettings.
add_library(qm_settings STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Settings.cpp ${CMAKE_CURRENT_LIST_DIR}/Settings.h
    ${CMAKE_CURRENT_LIST_DIR}/SettingsMask.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsMask.h
    ${CMAKE_CURRENT_LIST_DIR}/SettingsResource.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsResource.h
    ${CMAKE_CURRENT_LIST_DIR}/SettingsFile.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsFile.h
)
target_include_directories(qm_settings PUBLIC ${CMAKE_SOURCE_DIR}/src)
# data.dat's place and layout belong to the engine, which also writes it.
target_link_libraries(qm_settings PUBLIC Qt6::Core qm_platform qm_engine)
