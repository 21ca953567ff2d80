# The page's npm packages at the versions and hashes of package-lock.json
# (lightweight-charts for the page; puppeteer-core for its test and
# typescript for the package's declarations), with no install scripts run,
# and the chart library's file (with its licence) put into the page's
# folder, which then opens from any web server, offline.
# ONLY_PAGE=ON (the release's build): the page's package alone, none of the
# tests' (--omit=dev).
#   cmake -DMODULES=<folder with package.json> -DPAGE=<page folder> -DNPM=npm [-DONLY_PAGE=ON] -P vendor.cmake
foreach(variable MODULES PAGE NPM)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "vendor.cmake needs -D${variable}=...")
  endif()
endforeach()
set(omit)
if(ONLY_PAGE)
  set(omit --omit=dev)
endif()
execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund ${omit}
                WORKING_DIRECTORY ${MODULES} TIMEOUT 300 COMMAND_ERROR_IS_FATAL ANY)
set(library ${MODULES}/node_modules/lightweight-charts)
file(MAKE_DIRECTORY ${PAGE}/vendor/lightweight-charts)
file(COPY ${library}/dist/lightweight-charts.standalone.production.mjs ${library}/LICENSE ${library}/package.json
     DESTINATION ${PAGE}/vendor/lightweight-charts)
