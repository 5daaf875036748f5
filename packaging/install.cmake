# The installed tree and the Debian package: velmora and tarnwickd in bin/ (the service beside
# the application, where velmora looks first), the launchctl-compatible front in
# libexec/tarnwick/ (velmora appends that folder to its children's search path; it stays off the
# system's, where it would shadow or confuse another launchctl), the desktop entry, the icons and
# the AppStream metadata under the application's id.
include(GNUInstallDirs)

set(TARNWICK_APP_ID com.velmora.macos)
# Installed folders are 0755 whatever the umask of the machine that builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS velmora tarnwickd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# velmora finds it as ../libexec/tarnwick from its own folder.
install(TARGETS launchctl RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tarnwick)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TARNWICK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TARNWICK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The application icons, scaled from the tray image at build time.
find_program(CONVERT convert REQUIRED)
set(tarnwick_icons)
foreach(size 32 128 256 512)
  set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${TARNWICK_APP_ID}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    # -strip: no time stamps in the file, so every build makes the same bytes.
    COMMAND ${CONVERT} ${CMAKE_SOURCE_DIR}/src/desktop/icons/tray.png -resize ${size}x${size} -strip ${icon}
    DEPENDS ${CMAKE_SOURCE_DIR}/src/desktop/icons/tray.png
    COMMENT "Scaling the application icon to ${size}x${size}"
    VERBATIM)
  list(APPEND tarnwick_icons ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The package's documentation: Debian wants the changelog compressed with gzip -9n.
find_program(GZIP gzip REQUIRED)
set(tarnwick_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${tarnwick_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "${GZIP} -9n -c '${CMAKE_CURRENT_LIST_DIR}/changelog' > '${tarnwick_changelog}'"
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(tarnwick_install_files ALL DEPENDS ${tarnwick_icons} ${tarnwick_changelog})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${tarnwick_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <developers@tarnwick.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# Debian's synopsis does not begin with the package's name, so it does not repeat the
# application's description ("Velmora GUI Application", the desktop entry's comment).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop tool for the local ports in use and the processes holding them")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora shows which local TCP and UDP ports are listening, which process\n\
holds each one, and ends that process on request. It comes with its\n\
background service tarnwickd, which watches the ports, keeps a history\n\
and sends webhooks.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# lsof is how the service and the application list ports.
set(CPACK_DEBIAN_PACKAGE_DEPENDS lsof)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package's checks: Debian's validators on the desktop entry and the metadata, lintian on
# the package, and the installed tree run from a root of its own. The package is made from the
# default build only; a sanitized one is nothing anyone installs.
if(BUILD_TESTING AND NOT TARNWICK_SANITIZE)
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
  find_program(APPSTREAMCLI appstreamcli REQUIRED)
  find_program(LINTIAN lintian REQUIRED)
  find_program(DPKG dpkg REQUIRED)
  execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE tarnwick_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(tarnwick_deb ${CMAKE_BINARY_DIR}/velmora_${PROJECT_VERSION}_${tarnwick_deb_arch}.deb)
  set(tarnwick_root ${CMAKE_BINARY_DIR}/package-root)

  add_test(NAME package.desktop_entry
           COMMAND ${DESKTOP_FILE_VALIDATE} ${CMAKE_CURRENT_LIST_DIR}/${TARNWICK_APP_ID}.desktop)
  add_test(NAME package.metainfo
           COMMAND ${APPSTREAMCLI} validate --no-net ${CMAKE_CURRENT_LIST_DIR}/${TARNWICK_APP_ID}.metainfo.xml)

  # `make package` does the same; as a fixture, `make test` builds the package it checks.
  add_test(NAME package.build COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(package.build PROPERTIES FIXTURES_SETUP package)
  add_test(NAME package.lintian COMMAND ${LINTIAN} --fail-on error ${tarnwick_deb})
  set_tests_properties(package.lintian PROPERTIES FIXTURES_REQUIRED package)
  tarnwick_test_timeout(600 TESTS package.build package.lintian)
  # Unpacked afresh every run, never installed into the machine.
  add_test(NAME package.unpack COMMAND sh -c "rm -rf \"$1\" && ${DPKG} -x \"$2\" \"$1\"" unpack ${tarnwick_root}
                                       ${tarnwick_deb})
  set_tests_properties(package.unpack PROPERTIES FIXTURES_REQUIRED package FIXTURES_SETUP package_root)

  add_executable(installed_package_tests ${CMAKE_SOURCE_DIR}/tests/installed_package_test.cpp)
  target_link_libraries(installed_package_tests PRIVATE tarnwick_testing GTest::gtest_main)
  target_include_directories(installed_package_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(
    installed_package_tests PRIVATE
    TARNWICKD_PATH="${tarnwick_root}/usr/${CMAKE_INSTALL_BINDIR}/tarnwickd"
    VELMORA_PATH="${tarnwick_root}/usr/${CMAKE_INSTALL_BINDIR}/velmora"
    LAUNCHCTL_PATH="${tarnwick_root}/usr/${CMAKE_INSTALL_LIBEXECDIR}/tarnwick/launchctl")
  set_target_properties(installed_package_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Named like the other package checks, so that one `ctest -R package` selects them all.
  gtest_discover_tests(installed_package_tests TEST_PREFIX package. DISCOVERY_TIMEOUT ${TARNWICK_DISCOVERY_TIMEOUT}
                       PROPERTIES FIXTURES_REQUIRED package_root)
  tarnwick_test_timeout(300 DISCOVERED installed_package_tests)
endif()
