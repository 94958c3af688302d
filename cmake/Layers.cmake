# The folders of src/ are layers, each its own static library. A layer names the layers it
# uses; it may name only layers below it, so every dependency runs one way, bottom to top.
# The build checks each layer's sources and headers (cmake/LayerCheck.cmake, a build step of
# the layer that runs again when one of its files changes) and refuses an include of another
# folder of src/ that the layer does not name, with the file, the include and the rule.

# Bottom to top. binhost stands beside the layers above host: it implements the host's
# interface and only the layers of QM_BINHOST_USERS may name it.
set(QM_LAYER_ORDER
  containers io host binhost analysis blockmatching files matching report browse usecases ui plugin cli)
set(QM_BINHOST_USERS cli)

set(QM_SRC_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src)

include(${CMAKE_CURRENT_LIST_DIR}/LayerCheck.cmake)

# qm_layer(NAME [USES layer...] [LIBS library...] [EXCLUDE file...] [POSIX file...])
# Declares the library qm_NAME from src/NAME/**.cpp (an interface library when the folder holds
# only headers), linked to the libraries of the layers it USES and to LIBS. A seam to the
# operating system has two sides: the POSIX files, built everywhere but on Windows, and the
# files named *Windows.cpp, built only on Windows in their place.
function(qm_layer name)
  cmake_parse_arguments(L "" "" "USES;LIBS;EXCLUDE;POSIX" ${ARGN})
  list(FIND QM_LAYER_ORDER ${name} rank)
  if(rank LESS 0)
    message(FATAL_ERROR "qm_layer(${name}): ${name} is not in QM_LAYER_ORDER")
  endif()
  foreach(used IN LISTS L_USES)
    list(FIND QM_LAYER_ORDER ${used} used_rank)
    if(used_rank LESS 0 OR NOT used_rank LESS rank)
      message(FATAL_ERROR
        "qm_layer(${name}) uses ${used}, which is not a layer below ${name} (bottom to top: "
        "${QM_LAYER_ORDER})")
    endif()
    list(FIND QM_BINHOST_USERS ${name} binhost_user)
    if(used STREQUAL "binhost" AND binhost_user LESS 0)
      message(FATAL_ERROR
        "qm_layer(${name}) uses binhost, which stands beside the layers above host: only "
        "${QM_BINHOST_USERS} may use it")
    endif()
  endforeach()

  # A layer's subfolders belong to it (binhost/autoanalysis/, binhost/arch/x86/).
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${QM_SRC_DIR}/${name}/*.cpp)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${QM_SRC_DIR}/${name}/*.h ${QM_SRC_DIR}/${name}/*.inc)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    list(APPEND L_EXCLUDE ${L_POSIX})
  else()
    list(FILTER sources EXCLUDE REGEX "Windows\\.cpp$")
  endif()
  foreach(excluded IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${QM_SRC_DIR}/${name}/${excluded})
  endforeach()
  # The include check is a build step of the layer, run again when one of its files changes,
  # so that an edit rebuilds without configuring again. The file list goes through a file, as
  # a list does not survive a command line.
  set(check_dir ${CMAKE_BINARY_DIR}/layer-checks)
  file(MAKE_DIRECTORY ${check_dir})
  file(CONFIGURE OUTPUT ${check_dir}/${name}.files CONTENT "${sources};${headers}")
  string(REPLACE ";" "|" allowed "${L_USES}")
  string(REPLACE ";" "|" order "${QM_LAYER_ORDER}")
  add_custom_command(
    OUTPUT ${check_dir}/${name}.checked
    COMMAND ${CMAKE_COMMAND} -DQM_LAYER=${name} -DQM_FILES_LIST=${check_dir}/${name}.files
            -DQM_ALLOWED=${allowed} -DQM_LAYER_ORDER=${order} -DQM_TOP=${CMAKE_CURRENT_SOURCE_DIR}
            -DQM_STAMP=${check_dir}/${name}.checked -P ${QM_LAYER_CHECK_SCRIPT}
    DEPENDS ${sources} ${headers} ${QM_LAYER_CHECK_SCRIPT} ${check_dir}/${name}.files
    COMMENT "Checking the includes of src/${name}/ against the layer order"
    VERBATIM)
  add_custom_target(qm_${name}_includes DEPENDS ${check_dir}/${name}.checked)

  set_property(GLOBAL APPEND PROPERTY QM_DECLARED_LAYERS ${name})
  list(TRANSFORM L_USES PREPEND qm_ OUTPUT_VARIABLE used_libraries)
  if(sources)
    add_library(qm_${name} STATIC ${sources})
    target_include_directories(qm_${name} PUBLIC ${QM_SRC_DIR})
    target_link_libraries(qm_${name} PUBLIC ${used_libraries} ${L_LIBS})
  else()
    add_library(qm_${name} INTERFACE)
    target_include_directories(qm_${name} INTERFACE ${QM_SRC_DIR})
    target_link_libraries(qm_${name} INTERFACE ${used_libraries} ${L_LIBS})
  endif()
  add_dependencies(qm_${name} qm_${name}_includes)
endfunction()

# After the last qm_layer(): every folder of src/ is a declared layer (a folder left out would
# neither build nor be checked) and every layer of the order is declared.
function(qm_check_every_folder_is_a_layer)
  get_property(declared GLOBAL PROPERTY QM_DECLARED_LAYERS)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${QM_SRC_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child})
      get_filename_component(folder ${child} NAME)
      list(FIND declared ${folder} found)
      if(found LESS 0)
        message(FATAL_ERROR
          "src/${folder}/ is not a layer: put it in QM_LAYER_ORDER (cmake/Layers.cmake) and declare "
          "it with qm_layer(${folder} USES ...) in the top CMakeLists.txt")
      endif()
    endif()
  endforeach()
  foreach(layer IN LISTS QM_LAYER_ORDER)
    list(FIND declared ${layer} found)
    if(found LESS 0)
      message(FATAL_ERROR "the layer ${layer} of QM_LAYER_ORDER is not declared with qm_layer()")
    endif()
  endforeach()
endfunction()
