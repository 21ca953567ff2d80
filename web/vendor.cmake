# The chart library (lightweight-charts, with its licence) into the page's
# folder, which then opens from any web server, offline, at the version
# web/package-lock.json pins.
#
# By default the page's npm packages are installed first, at the versions
# and hashes of package-lock.json (lightweight-charts for the page;
# puppeteer-core for its test and typescript for the package's
# declarations), with no install scripts run; ONLY_PAGE=ON (the release's
# build): the page's package alone, none of the tests' (--omit=dev).
# INSTALLED=ON (every build of the page): nothing is installed or
# downloaded; the library is copied if an earlier install left it in
# node_modules at the pinned version, and otherwise the build says so and
# the page, when opened, names the file it lacks.
#   cmake -DMODULES=<folder with package.json> -DPAGE=<page folder> [-DNPM=npm [-DONLY_PAGE=ON] | -DINSTALLED=ON] -P vendor.cmake
foreach(variable MODULES PAGE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "vendor.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT INSTALLED)
  if(NOT DEFINED NPM)
    message(FATAL_ERROR "vendor.cmake needs -DNPM=... (or -DINSTALLED=ON)")
  endif()
  set(omit)
  if(ONLY_PAGE)
    set(omit --omit=dev)
  endif()
  execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund ${omit}
                  WORKING_DIRECTORY ${MODULES} TIMEOUT 300 COMMAND_ERROR_IS_FATAL ANY)
endif()

set(library ${MODULES}/node_modules/lightweight-charts)
file(READ ${MODULES}/package-lock.json lock)
string(JSON pinned GET "${lock}" packages node_modules/lightweight-charts version)
set(installed)
if(EXISTS ${library}/package.json)
  file(READ ${library}/package.json manifest)
  string(JSON installed GET "${manifest}" version)
endif()
if(NOT installed STREQUAL pinned)
  set(why "lightweight-charts ${pinned} is not in ${MODULES}/node_modules (found: '${installed}')")
  if(INSTALLED)
    message(STATUS "${why}: the page lacks the chart library until the tests run or the target "
                   "quendral-web-vendor installs it, and says so when opened")
    return()
  endif()
  message(FATAL_ERROR "${why} after npm ci")
endif()
file(MAKE_DIRECTORY ${PAGE}/vendor/lightweight-charts)
file(COPY ${library}/dist/lightweight-charts.standalone.production.mjs ${library}/LICENSE ${library}/package.json
     DESTINATION ${PAGE}/vendor/lightweight-charts)
