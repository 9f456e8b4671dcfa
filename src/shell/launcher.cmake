# The launcher: the window pair, its commands, fonts and language texts, the news panel plugin
# and the executable with its embedded resources.
include(${CMAKE_SOURCE_DIR}/src/platform/gui/platform_gui.cmake)

qt_add_resources(QM_FORM_RESOURCES ${CMAKE_SOURCE_DIR}/resources/form/launcher_form.qrc)
set(QM_SKIN_FORM_QRC ${CMAKE_SOURCE_DIR}/resources/skin/form.qrc)
if(EXISTS ${QM_SKIN_FORM_QRC})
    qt_add_resources(QM_FORM_RESOURCES ${QM_SKIN_FORM_QRC})
    set(QM_SKIN_FORM_DEFINE QM_HAVE_SKIN_FORM=1)
endif()

add_library(qm_launcher STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MainWnd.cpp ${CMAKE_CURRENT_LIST_DIR}/MainWnd.h
    ${CMAKE_CURRENT_LIST_DIR}/FormDescription.cpp ${CMAKE_CURRENT_LIST_DIR}/FormDescription.h
    ${CMAKE_CURRENT_LIST_DIR}/ViewAdapters.cpp ${CMAKE_CURRENT_LIST_DIR}/ViewAdapters.h
    ${CMAKE_CURRENT_LIST_DIR}/Fonts.cpp ${CMAKE_CURRENT_LIST_DIR}/Fonts.h
    ${CMAKE_CURRENT_LIST_DIR}/DesktopShortcut.cpp ${CMAKE_CURRENT_LIST_DIR}/DesktopShortcut.h
    ${CMAKE_CURRENT_LIST_DIR}/PixelRegion.cpp ${CMAKE_CURRENT_LIST_DIR}/PixelRegion.h
    ${CMAKE_CURRENT_LIST_DIR}/BackgroundArt.cpp ${CMAKE_CURRENT_LIST_DIR}/BackgroundArt.h
    ${CMAKE_CURRENT_LIST_DIR}/NewsPanel.cpp ${CMAKE_CURRENT_LIST_DIR}/NewsPanel.h
    ${CMAKE_CURRENT_LIST_DIR}/Links.h
    ${QM_FORM_RESOURCES}
)
target_include_directories(qm_launcher PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/shell)
target_compile_definitions(qm_launcher PRIVATE ${QM_SKIN_FORM_DEFINE})
target_link_libraries(qm_launcher PUBLIC qm_settings qm_skin qm_platform_gui qm_platform Qt6::Widgets)
if(TARGET qm_engine)
    target_link_libraries(qm_launcher PUBLIC qm_engine)
    target_compile_definitions(qm_launcher PUBLIC QM_HAVE_ENGINE=1)
endif()

add_executable(quellmarch ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quellmarch PRIVATE qm_launcher)
target_compile_definitions(quellmarch PRIVATE QM_VERSION="${PROJECT_VERSION}")
# A bundled launcher (scripts/bundle.sh) finds its libraries in launcher-lib/ beside it, through
# a run path set here: patching the file afterwards would move the resource block at its end.
# Where that folder is missing, the system's libraries are used.
set_target_properties(quellmarch PROPERTIES BUILD_RPATH "$ORIGIN/launcher-lib")
target_link_options(quellmarch PRIVATE "LINKER:--enable-new-dtags")
# The settings resource (64832) is not embedded here: operators write it into their copy with
# tallowin. The image pack is built by qm_skin_pack (resources/).
qm_embed_resources(quellmarch RESOURCES
    RCDATA:STRINGTABLE=${CMAKE_SOURCE_DIR}/resources/strings.txt
    RCDATA:TRAJANPRO=${CMAKE_SOURCE_DIR}/resources/fonts/Cinzel-Regular.ttf
    RCDATA:1=${CMAKE_BINARY_DIR}/resources/skin.pack)
add_dependencies(quellmarch qm_skin_pack)

# The news panel: a plugin beside the launcher, built only where the browser engine is.
if(TARGET Qt6::WebEngineWidgets)
    add_library(qm_news_webengine MODULE ${CMAKE_CURRENT_LIST_DIR}/news/WebEngineNewsPanel.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/NewsPanel.h)
    target_include_directories(qm_news_webengine PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(qm_news_webengine PRIVATE Qt6::WebEngineWidgets)
    set_target_properties(qm_news_webengine PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    add_dependencies(quellmarch qm_news_webengine)
endif()
