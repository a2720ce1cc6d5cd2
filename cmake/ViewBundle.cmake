# The page of korvo-sim's live view (sim/view/web), bundled with esbuild from the npm packages
# its package-lock.json pins. Sets KORVO_VIEW_WEB_FOUND; when ON, also the target
# korvo_view_web, KORVO_VIEW_WEB_DIST (the folder of the page's files) and KORVO_VIEW_WEB_FILES
# (index.html, view.js and view.css in that folder), for korvo-sim to embed.
get_filename_component(KORVO_VIEW_WEB_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../sim/view/web ABSOLUTE)

find_program(KORVO_NPM npm)
find_program(KORVO_NODE node)
if(NOT KORVO_NPM OR NOT KORVO_NODE)
  message(STATUS "korvo-sim live view: node or npm not found, the page is not built")
  set(KORVO_VIEW_WEB_FOUND OFF CACHE INTERNAL "korvo-sim's live view page is built")
  unset(KORVO_VIEW_WEB_DIST CACHE)
  unset(KORVO_VIEW_WEB_FILES CACHE)
  return()
endif()
set(KORVO_VIEW_WEB_FOUND ON CACHE INTERNAL "korvo-sim's live view page is built")

set(_korvo_web_build ${CMAKE_BINARY_DIR}/view-web)
set(_korvo_web_modules ${_korvo_web_build}/node_modules)
set(_korvo_web_dist ${_korvo_web_build}/dist)
set(_korvo_web_stamp ${_korvo_web_build}/npm-ci.stamp)
file(MAKE_DIRECTORY ${_korvo_web_dist})

# npm ci runs again only when the pinned packages change.
add_custom_command(
  OUTPUT ${_korvo_web_stamp}
  COMMAND ${CMAKE_COMMAND} -E copy ${KORVO_VIEW_WEB_SOURCE}/package.json
          ${KORVO_VIEW_WEB_SOURCE}/package-lock.json ${_korvo_web_build}
  COMMAND ${KORVO_NPM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${_korvo_web_stamp}
  DEPENDS ${KORVO_VIEW_WEB_SOURCE}/package.json ${KORVO_VIEW_WEB_SOURCE}/package-lock.json
  WORKING_DIRECTORY ${_korvo_web_build}
  USES_TERMINAL
  COMMENT "Installing the live view's npm packages"
  VERBATIM)

# The sources live outside the build folder, so esbuild finds the packages through NODE_PATH.
# main.js imports the style sheets: esbuild writes them, bundled, to view.css beside view.js.
file(GLOB_RECURSE _korvo_web_sources CONFIGURE_DEPENDS ${KORVO_VIEW_WEB_SOURCE}/src/*.js)
file(GLOB _korvo_web_pages CONFIGURE_DEPENDS ${KORVO_VIEW_WEB_SOURCE}/*.html
     ${KORVO_VIEW_WEB_SOURCE}/*.css)
set(KORVO_VIEW_WEB_DIST ${_korvo_web_dist} CACHE INTERNAL "Folder of the live view's page")
set(KORVO_VIEW_WEB_FILES ${_korvo_web_dist}/index.html ${_korvo_web_dist}/view.js
    ${_korvo_web_dist}/view.css CACHE INTERNAL "Files of the live view's page")
add_custom_command(
  OUTPUT ${KORVO_VIEW_WEB_FILES}
  COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${_korvo_web_modules}
          ${_korvo_web_modules}/esbuild/bin/esbuild ${KORVO_VIEW_WEB_SOURCE}/src/main.js
          --bundle --format=iife --target=es2020 --minify --log-level=warning
          --outfile=${_korvo_web_dist}/view.js
  COMMAND ${CMAKE_COMMAND} -E copy ${KORVO_VIEW_WEB_SOURCE}/index.html
          ${_korvo_web_dist}/index.html
  DEPENDS ${_korvo_web_stamp} ${_korvo_web_sources} ${_korvo_web_pages}
  WORKING_DIRECTORY ${_korvo_web_build}
  COMMENT "Bundling the live view's page with esbuild"
  VERBATIM)
add_custom_target(korvo_view_web ALL DEPENDS ${KORVO_VIEW_WEB_FILES})
