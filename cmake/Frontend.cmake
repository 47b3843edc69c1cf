# The desktop window's page: installed from package-lock.json, type-checked
# against the program's command table (npm's prebuild writes its types),
# built by Vite into the build folder, then compressed into the embedded
# page table (with the content security policy's script hashes) by
# qv_embed_page.
#
# Defines QV_PAGE_DATA_CC, the generated source file, and QV_CONSOLE_DATA_CC,
# the approval console's files from console/ embedded as they are served.
find_program(QV_NPM npm REQUIRED)

set(QV_FRONTEND_DIR "${PROJECT_SOURCE_DIR}/frontend")
set(QV_PAGE_DIST "${CMAKE_BINARY_DIR}/frontend/dist")
set(QV_NPM_STAMP "${CMAKE_BINARY_DIR}/frontend/npm-ci.stamp")
set(QV_PAGE_STAMP "${CMAKE_BINARY_DIR}/frontend/page.stamp")
set(QV_PAGE_DATA_CC "${CMAKE_BINARY_DIR}/generated/embedded_page_data.cc")

add_custom_command(OUTPUT "${QV_NPM_STAMP}"
  COMMAND "${QV_NPM}" ci --no-audit --no-fund --loglevel=error
  COMMAND "${CMAKE_COMMAND}" -E touch "${QV_NPM_STAMP}"
  WORKING_DIRECTORY "${QV_FRONTEND_DIR}"
  DEPENDS "${QV_FRONTEND_DIR}/package.json" "${QV_FRONTEND_DIR}/package-lock.json"
  COMMENT "Installing the page's npm packages"
  VERBATIM)

file(GLOB_RECURSE QV_FRONTEND_SOURCES CONFIGURE_DEPENDS "${QV_FRONTEND_DIR}/src/*")
# Written by the build itself from the command tables listed below.
list(FILTER QV_FRONTEND_SOURCES EXCLUDE REGEX "\\.gen\\.ts$")
add_custom_command(OUTPUT "${QV_PAGE_STAMP}"
  COMMAND "${QV_NPM}" run --silent build -- --outDir "${QV_PAGE_DIST}" --emptyOutDir --logLevel warn
  COMMAND "${CMAKE_COMMAND}" -E touch "${QV_PAGE_STAMP}"
  WORKING_DIRECTORY "${QV_FRONTEND_DIR}"
  DEPENDS "${QV_NPM_STAMP}" ${QV_FRONTEND_SOURCES} "${QV_FRONTEND_DIR}/index.html"
    "${QV_FRONTEND_DIR}/vite.config.ts" "${QV_FRONTEND_DIR}/tsconfig.json"
    "${PROJECT_SOURCE_DIR}/src/app/commands/command_table.inc"
    "${PROJECT_SOURCE_DIR}/src/app/base/shell_command_table.inc"
    "${PROJECT_SOURCE_DIR}/src/core/exec/policy/risk_categories.inc" "${QV_FRONTEND_DIR}/scripts/command-table.mjs"
  COMMENT "Building the page"
  VERBATIM)

if(CMAKE_CROSSCOMPILING)
  # The embedder runs during the build, so a cross-build makes it with the
  # build machine's compiler and libraries.
  find_program(QV_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(QV_EMBED_PAGE "${CMAKE_BINARY_DIR}/host/qv_embed_page")
  add_custom_command(OUTPUT "${QV_EMBED_PAGE}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/host"
    COMMAND "${QV_HOST_CXX}" -std=c++20 -O2 "${PROJECT_SOURCE_DIR}/src/tools/embed_page.cc" -o "${QV_EMBED_PAGE}"
      -lbrotlienc -lcrypto
    DEPENDS "${PROJECT_SOURCE_DIR}/src/tools/embed_page.cc"
    COMMENT "Building the page embedder for the build machine"
    VERBATIM)
  add_custom_target(qv_embed_page DEPENDS "${QV_EMBED_PAGE}")
else()
  pkg_check_modules(QV_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(qv_embed_page "${PROJECT_SOURCE_DIR}/src/tools/embed_page.cc")
  target_link_libraries(qv_embed_page PRIVATE PkgConfig::QV_BROTLIENC OpenSSL::Crypto qv_warnings)
  set(QV_EMBED_PAGE qv_embed_page)
endif()

set(QV_ICONS "${PROJECT_SOURCE_DIR}/icons/32x32.png" "${PROJECT_SOURCE_DIR}/icons/128x128.png"
  "${PROJECT_SOURCE_DIR}/icons/256x256.png")
add_custom_command(OUTPUT "${QV_PAGE_DATA_CC}"
  COMMAND "${QV_EMBED_PAGE}" "${QV_PAGE_DIST}" "${QV_PAGE_DATA_CC}"
    "32x32.png=${PROJECT_SOURCE_DIR}/icons/32x32.png"
    "128x128.png=${PROJECT_SOURCE_DIR}/icons/128x128.png"
    "256x256.png=${PROJECT_SOURCE_DIR}/icons/256x256.png"
  DEPENDS "${QV_PAGE_STAMP}" qv_embed_page "${QV_EMBED_PAGE}" ${QV_ICONS}
  COMMENT "Embedding the page"
  VERBATIM)

# The approval console: its modules in console/src bundled by Vite (with the
# texts it shares with the page) into one script, beside its page and style
# sheet from console/static, then embedded as they are served.
set(QV_CONSOLE_DIR "${PROJECT_SOURCE_DIR}/console")
set(QV_CONSOLE_DIST "${CMAKE_BINARY_DIR}/console")
set(QV_CONSOLE_STAMP "${CMAKE_BINARY_DIR}/console.stamp")
set(QV_CONSOLE_DATA_CC "${CMAKE_BINARY_DIR}/generated/embedded_console_data.cc")
file(GLOB_RECURSE QV_CONSOLE_SOURCES CONFIGURE_DEPENDS "${QV_CONSOLE_DIR}/src/*" "${QV_CONSOLE_DIR}/static/*")
add_custom_command(OUTPUT "${QV_CONSOLE_STAMP}"
  COMMAND "${QV_NPM}" run --silent build:console -- --outDir "${QV_CONSOLE_DIST}" --emptyOutDir
  COMMAND "${CMAKE_COMMAND}" -E touch "${QV_CONSOLE_STAMP}"
  WORKING_DIRECTORY "${QV_FRONTEND_DIR}"
  DEPENDS "${QV_NPM_STAMP}" ${QV_CONSOLE_SOURCES} ${QV_FRONTEND_SOURCES} "${QV_FRONTEND_DIR}/vite.console.config.ts"
  COMMENT "Building the approval console"
  VERBATIM)
add_custom_command(OUTPUT "${QV_CONSOLE_DATA_CC}"
  COMMAND "${QV_EMBED_PAGE}" --console "${QV_CONSOLE_DIST}" "${QV_CONSOLE_DATA_CC}"
    "icon.png=${PROJECT_SOURCE_DIR}/icons/128x128.png"
  DEPENDS qv_embed_page "${QV_EMBED_PAGE}" "${QV_CONSOLE_STAMP}" "${PROJECT_SOURCE_DIR}/icons/128x128.png"
  COMMENT "Embedding the approval console"
  VERBATIM)
