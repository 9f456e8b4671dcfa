# The widget side of the platform layer: message boxes, taskbar progress over D-Bus, X11
# compositor detection. Included from the shell's build.
add_library(qm_platform_gui STATIC
    ${CMAKE_SOURCE_DIR}/src/platform/gui/WidgetMessageSink.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/gui/WidgetMessageSink.h
    ${CMAKE_SOURCE_DIR}/src/platform/gui/DBusTaskbarProgress.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/gui/DBusTaskbarProgress.h
    ${CMAKE_SOURCE_DIR}/src/platform/gui/Compositor.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/gui/Compositor.h
    ${CMAKE_SOURCE_DIR}/src/platform/gui/X11Connection.h
)
target_link_libraries(qm_platform_gui PUBLIC qm_platform Qt6::Widgets Qt6::DBus)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(QM_XCB QUIET IMPORTED_TARGET xcb)
endif()
if(QM_XCB_FOUND)
    target_link_libraries(qm_platform_gui PRIVATE PkgConfig::QM_XCB)
    target_compile_definitions(qm_platform_gui PRIVATE QM_HAVE_XCB=1)
endif()
