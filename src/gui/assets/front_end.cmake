# The embedded front end: src-web/ built by its own tools, then compressed into the asset table
# of the library tarnwick_gui_assets. Included from src/gui/, whose build folder holds the
# generated table.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# The build-time generator of the asset table.
add_executable(tarnwick_embed ${CMAKE_CURRENT_LIST_DIR}/embed.cpp)
target_link_libraries(tarnwick_embed PRIVATE PkgConfig::BROTLIENC)
set_target_properties(tarnwick_embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# `npm ci` whenever the lock file is newer than the installed packages, then the type check and
# the Vite build into src-web/dist. The packages are shared by every build folder of the
# checkout, and a build folder runs this command once even when they are up to date; since
# `npm ci` first empties node_modules, it runs only when they are not, so that a sanitizer build
# never pulls the packages from under the default build's front-end suites.
set(TARNWICK_WEB ${CMAKE_SOURCE_DIR}/src-web)
set(TARNWICK_WEB_DIST ${TARNWICK_WEB}/dist)
find_program(NPM npm REQUIRED)
add_custom_command(
  OUTPUT ${TARNWICK_WEB}/node_modules/.package-lock.json
  COMMAND sh -c "[ node_modules/.package-lock.json -nt package-lock.json ] && [ node_modules/.package-lock.json -nt package.json ] || \"$0\" ci --no-audit --no-fund" ${NPM}
  DEPENDS ${TARNWICK_WEB}/package-lock.json ${TARNWICK_WEB}/package.json
  WORKING_DIRECTORY ${TARNWICK_WEB}
  COMMENT "Installing the front end's packages"
  VERBATIM)
file(GLOB_RECURSE TARNWICK_WEB_SOURCES CONFIGURE_DEPENDS ${TARNWICK_WEB}/src/*)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/web.stamp
  BYPRODUCTS ${TARNWICK_WEB_DIST}/index.html ${TARNWICK_WEB_DIST}/popover.html
  COMMAND ${NPM} run --silent build -- --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/web.stamp
  DEPENDS ${TARNWICK_WEB}/node_modules/.package-lock.json ${TARNWICK_WEB_SOURCES}
          ${TARNWICK_WEB}/index.html ${TARNWICK_WEB}/popover.html ${TARNWICK_WEB}/vite.config.ts
          ${TARNWICK_WEB}/tsconfig.json
  WORKING_DIRECTORY ${TARNWICK_WEB}
  COMMENT "Building the front end"
  VERBATIM)
add_custom_target(tarnwick_web DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/web.stamp)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/asset_table.cpp
  COMMAND tarnwick_embed ${CMAKE_CURRENT_BINARY_DIR}/asset_table.cpp ${TARNWICK_WEB_DIST}
  DEPENDS tarnwick_embed ${CMAKE_CURRENT_BINARY_DIR}/web.stamp
  COMMENT "Embedding the front end"
  VERBATIM)

# The table and its lookup.
add_library(tarnwick_gui_assets STATIC ${CMAKE_CURRENT_LIST_DIR}/assets.cpp ${CMAKE_CURRENT_BINARY_DIR}/asset_table.cpp)
target_include_directories(tarnwick_gui_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarnwick_gui_assets PRIVATE PkgConfig::BROTLIDEC)
