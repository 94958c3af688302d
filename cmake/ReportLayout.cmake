# The graph layout library of the report's pair pages: the npm package named in
# src/report/html/package.json (dagre), installed by npm into the build folder when the build is
# configured, as the browser test installs its packages. Its one-file bundle is wrapped in a
# function, qmLayoutLibrary(), so that the page can also hand its source to a worker thread
# (a page opened from the file system can start a worker from a script it makes, not from a
# file), and is compiled into the program with the report's other assets.
#
# qm_report_layout_library(DIR) sets QM_REPORT_LAYOUT_DIR to DIR, the folder holding layout.js
# and layout-LICENSE.txt.
function(qm_report_layout_library dir)
  set(packages ${CMAKE_CURRENT_SOURCE_DIR}/src/report/html)
  set(bundle ${dir}/node_modules/@dagrejs/dagre/dist/dagre.min.js)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${packages}/package.json ${packages}/package-lock.json ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  set(stamp ${dir}/package-lock.json)
  if(NOT EXISTS ${bundle} OR NOT EXISTS ${stamp} OR ${packages}/package-lock.json IS_NEWER_THAN ${stamp})
    find_program(QM_NPM npm)
    if(NOT QM_NPM)
      message(FATAL_ERROR "the report's graph layout library comes from npm, which is not installed "
                          "(scripts/install-deps installs it)")
    endif()
    file(MAKE_DIRECTORY ${dir})
    file(COPY ${packages}/package.json ${packages}/package-lock.json DESTINATION ${dir})
    message(STATUS "installing the report's graph layout library (npm ci in ${dir})")
    execute_process(COMMAND ${QM_NPM} ci --no-audit --no-fund --silent WORKING_DIRECTORY ${dir}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT EXISTS ${bundle})
      file(REMOVE ${stamp})
      message(FATAL_ERROR "npm ci in ${dir} failed: the report's graph layout library is missing")
    endif()
  endif()
  file(READ ${bundle} source)
  file(WRITE ${dir}/layout.js.new
       "// dagre, the graph layout library of the pair pages (MIT licence: layout-LICENSE.txt).\n"
       "function qmLayoutLibrary() {\n${source}\nreturn dagre;\n}\n")
  file(COPY_FILE ${dir}/layout.js.new ${dir}/layout.js ONLY_IF_DIFFERENT)
  file(REMOVE ${dir}/layout.js.new)
  file(COPY_FILE ${dir}/node_modules/@dagrejs/dagre/LICENSE ${dir}/layout-LICENSE.txt ONLY_IF_DIFFERENT)
  set(QM_REPORT_LAYOUT_DIR ${dir} PARENT_SCOPE)
endfunction()
