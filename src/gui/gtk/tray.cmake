# The GTK back end's tray icon: a StatusNotifierItem with its exported menu, or a GtkStatusIcon.
pkg_check_modules(TRAY_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(TRAY_DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)

add_library(tarnwick_gtk_tray STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bus_name.cpp ${CMAKE_CURRENT_LIST_DIR}/dbus_menu.cpp ${CMAKE_CURRENT_LIST_DIR}/popup_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_scale.cpp ${CMAKE_CURRENT_LIST_DIR}/sni_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_icon.cpp ${CMAKE_CURRENT_LIST_DIR}/tray.cpp)
target_include_directories(tarnwick_gtk_tray PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarnwick_gtk_tray PUBLIC tarnwick_core_base PkgConfig::TRAY_GTK PRIVATE PkgConfig::TRAY_DBUSMENU)

if(BUILD_TESTING)
  # On a private X server too: the status icon stands in while no watcher is on the bus.
  add_executable(tarnwick_gtk_tray_tests ${CMAKE_CURRENT_LIST_DIR}/tray_test.cpp)
  target_link_libraries(tarnwick_gtk_tray_tests PRIVATE tarnwick_gtk_tray tarnwick_gtk_test_main tarnwick_testing_tray)
  set_target_properties(tarnwick_gtk_tray_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(tarnwick_gtk_tray_tests DISCOVERY_TIMEOUT ${TARNWICK_DISCOVERY_TIMEOUT})
  tarnwick_test_timeout(120 DISCOVERED tarnwick_gtk_tray_tests)
endif()
