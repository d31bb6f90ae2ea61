include_guard(GLOBAL)

# nr_add_qml_module(<target> <uri> <files...>)
# Makes the static library <target> the QML module <uri> 1.0: its .qml and .js
# files (paths relative to the calling folder) are compiled by qmlcachegen at
# build time and lie in the resources under "/<uri as a path>/<file>", beside
# the folder's own qmldir at "/<uri as a path>/qmldir". The qmldir is written
# by hand: it exports only the types that code creates by module and name,
# while the screens reach each other by folder. The module's C++ types are
# registered by code, so there is no plugin.
function(nr_add_qml_module target uri)
  string(REPLACE "." "/" module_path "${uri}")
  # qmlcachegen reads the module's qmldir from its output folder.
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/qmldir ${CMAKE_CURRENT_BINARY_DIR}/qmldir COPYONLY)
  qt_add_qml_module(${target}
    URI ${uri}
    VERSION 1.0
    RESOURCE_PREFIX /
    OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    NO_PLUGIN
    NO_GENERATE_QMLDIR
    NO_GENERATE_QMLTYPES
    NO_IMPORT_SCAN
    QML_FILES ${ARGN})
  # Byte code only: the screens read context objects that a compiler to C++
  # cannot see, and the time goes into parsing and compiling, which this saves.
  set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
  qt_add_resources(${target} ${target}_qmldir
    PREFIX "/${module_path}"
    BASE ${CMAKE_CURRENT_SOURCE_DIR}
    FILES ${CMAKE_CURRENT_SOURCE_DIR}/qmldir)
endfunction()
