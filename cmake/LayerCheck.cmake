# The include check of a layer: refuses an include "FOLDER/..." in one of the layer's files
# where FOLDER is a layer that is neither the layer itself nor one it names, with the file, the
# include and the rule. cmake/Layers.cmake runs it as a build step of every layer:
#
#   cmake -DQM_LAYER=NAME -DQM_FILES_LIST=FILE -DQM_ALLOWED="a|b" -DQM_LAYER_ORDER="a|b|..."
#         -DQM_TOP=SOURCE_DIR -DQM_STAMP=FILE -P cmake/LayerCheck.cmake
#
# and writes QM_STAMP when the layer passes. Included by cmake/Layers.cmake, it only defines
# qm_check_layer_includes, which a configure may also call on files of its own.

set(QM_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
if(NOT QM_TOP)
  set(QM_TOP ${CMAKE_CURRENT_SOURCE_DIR})
endif()

# qm_check_layer_includes(LAYER "FILES" "ALLOWED"): fails (the build step, or a configure) on
# an include "FOLDER/..." in one of FILES where FOLDER is a layer neither LAYER nor in ALLOWED.
function(qm_check_layer_includes layer files allowed)
  set(errors "")
  foreach(f IN LISTS files)
    if(f STREQUAL "")
      continue()
    endif()
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\"")
    file(RELATIVE_PATH rel ${QM_TOP} ${f})
    foreach(line IN LISTS lines)
      string(REGEX MATCH "\"([^\"/]+)/[^\"]*\"" inc "${line}")
      if(NOT inc)
        continue()
      endif()
      set(folder ${CMAKE_MATCH_1})
      list(FIND QM_LAYER_ORDER ${folder} known)
      if(known LESS 0 OR folder STREQUAL layer)
        continue()
      endif()
      list(FIND allowed ${folder} ok)
      if(ok LESS 0)
        string(STRIP "${line}" line)
        if(allowed)
          string(REPLACE ";" ", " uses "${allowed}")
        else()
          set(uses "no other layer")
        endif()
        string(APPEND errors
          "  ${rel}: ${line}\n"
          "    runs against the layer order: ${layer}/ may include only ${layer}/ and ${uses}\n")
      endif()
    endforeach()
  endforeach()
  if(errors)
    string(REPLACE ";" " -> " order "${QM_LAYER_ORDER}")
    message(FATAL_ERROR
      "Include against the layers of src/ (bottom to top: ${order}):\n${errors}"
      "Move the code to the layer that owns it, or name the layer in qm_layer(${layer} USES ...) "
      "when it lies below ${layer}.")
  endif()
endfunction()


if(CMAKE_SCRIPT_MODE_FILE AND QM_LAYER)
  # The lists come with "|" between their items, as ";" would split the command line.
  string(REPLACE "|" ";" QM_LAYER_ORDER "${QM_LAYER_ORDER}")
  string(REPLACE "|" ";" allowed "${QM_ALLOWED}")
  file(READ ${QM_FILES_LIST} files)
  qm_check_layer_includes(${QM_LAYER} "${files}" "${allowed}")
  file(TOUCH ${QM_STAMP})
endif()
