# The Windows builds, included by the top CMakeLists.txt when the toolchain is
# cmake/mingw-i686.cmake (the plug-in) or cmake/mingw-x86_64.cmake (the same sources for 64-bit
# Windows, run by the tests under 64-bit wine): the layers the plug-in is made of (not binhost,
# not cli), the plug-in DLL, and the stand-in host of its tests (tests/winhost).
#
# Of the libraries the Linux build finds, the layers here need only two, both header-only:
# nlohmann's JSON (the host database) and xxHash (the analysis stamp, compiled inline). They
# are taken from Debian's packages through a directory holding only them, since the rest of
# /usr/include is not for the cross compiler.
find_path(QM_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(QM_XXHASH_DIR xxhash.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(QM_WIN_INCLUDE ${CMAKE_BINARY_DIR}/third-party-include)
file(MAKE_DIRECTORY ${QM_WIN_INCLUDE})
file(CREATE_LINK ${QM_NLOHMANN_DIR}/nlohmann ${QM_WIN_INCLUDE}/nlohmann SYMBOLIC)
file(CREATE_LINK ${QM_XXHASH_DIR}/xxhash.h ${QM_WIN_INCLUDE}/xxhash.h SYMBOLIC)
add_library(qm_third_party INTERFACE)
target_include_directories(qm_third_party SYSTEM INTERFACE ${QM_WIN_INCLUDE})

# The C99 printf of mingw-w64 rather than Microsoft's: every format ("%zu", "%lld") prints as
# it does on Linux, so that the files and messages written agree byte for byte.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

include(cmake/Layers.cmake)
qm_layer(containers)
qm_layer(io         USES containers)
qm_layer(host       USES containers io LIBS qm_third_party POSIX Platform.cpp Subprocess.cpp)
qm_layer(analysis   USES containers host)
qm_layer(blockmatching USES analysis)
qm_layer(files      USES containers io host analysis LIBS qm_third_party)
target_compile_definitions(qm_files PRIVATE XXH_INLINE_ALL)
qm_layer(matching   USES containers io host analysis files)
qm_layer(report     USES containers io host analysis blockmatching files matching)
include(cmake/EmbedFiles.cmake)
include(cmake/ReportLayout.cmake)
qm_report_layout_library(${CMAKE_BINARY_DIR}/report-layout)
qm_embed_files(qm_report htmlAssetFiles ${CMAKE_CURRENT_SOURCE_DIR}/src/report/html
               report.css index.js pair.js ${QM_REPORT_LAYOUT_DIR}/layout.js
               ${QM_REPORT_LAYOUT_DIR}/layout-LICENSE.txt)
qm_layer(browse     USES containers io host analysis files matching report)
qm_layer(usecases   USES containers io host analysis files matching report browse)
qm_layer(ui         USES containers host)
qm_layer(plugin     USES containers io host analysis files matching report browse usecases
                    EXCLUDE PluginEntry.cpp)

# The plug-in: quillmere.dll, exporting the descriptor _PLUGIN. Linked statically (the
# toolchain's flags), so that it imports only DLLs of Windows.
qm_check_layer_includes(plugin ${QM_SRC_DIR}/plugin/PluginEntry.cpp
                        "containers;io;host;analysis;files;matching;report;browse;usecases")
add_library(quillmere_plugin SHARED src/plugin/PluginEntry.cpp)
set_target_properties(quillmere_plugin PROPERTIES OUTPUT_NAME quillmere PREFIX "")
target_link_libraries(quillmere_plugin PRIVATE qm_plugin)
target_link_options(quillmere_plugin PRIVATE -Wl,--no-undefined)

enable_testing()
add_subdirectory(tests/winhost)
