# Files of the repository compiled into the program as byte arrays, so that it can write them
# out (the styles and scripts of the HTML report) without looking for them at run time.
#
# qm_embed_files(TARGET NAMESPACE_FUNCTION DIRECTORY FILE...) adds to TARGET a generated source
# defining `std::span<const qm::EmbeddedFile> FUNCTION()` over FILE... of DIRECTORY, each with
# its file name; a FILE given as an absolute path is taken from there. An edit of any of the
# files regenerates the source.
#
# Run as a script (cmake -DOUT=... -DFUNCTION=... -DDIR=... -DFILES=a|b -P EmbedFiles.cmake)
# it writes that source.

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" FILES "${FILES}")
  set(body "// Generated from the files of ${DIR}; do not edit.\n#include <span>\n\n#include \"containers/EmbeddedFile.h\"\n\nnamespace qm {\n\nnamespace {\n\n")
  set(index 0)
  set(table "")
  foreach(path IN LISTS FILES)
    if(IS_ABSOLUTE ${path})
      get_filename_component(name ${path} NAME)
    else()
      set(name ${path})
      set(path ${DIR}/${path})
    endif()
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
    string(APPEND body "const unsigned char file${index}[] = {\n${bytes}0};\n\n")
    string(APPEND table "    {\"${name}\", reinterpret_cast<const char*>(file${index}), ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND body "const EmbeddedFile files[] = {\n${table}};\n\n}  // namespace\n\n")
  string(APPEND body "std::span<const EmbeddedFile> ${FUNCTION}() { return files; }\n\n}  // namespace qm\n")
  file(WRITE ${OUT}.new "${body}")
  file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}.new)
  return()
endif()

function(qm_embed_files target function directory)
  set(files ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/generated/${function}.cpp)
  set(depends "")
  foreach(f IN LISTS files)
    if(IS_ABSOLUTE ${f})
      list(APPEND depends ${f})
    else()
      list(APPEND depends ${directory}/${f})
    endif()
  endforeach()
  string(REPLACE ";" "|" fileList "${files}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${function} -DDIR=${directory}
            "-DFILES=${fileList}" -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${depends} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding ${function}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
