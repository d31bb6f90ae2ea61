# The one Korean catalogue of the program's texts, C++ and QML alike.
#
# lrelease compiles resources/i18n/norvik_ko.ts once per build into
# <build>/i18n/norvik_ko.qm; every target that shows translated texts takes that
# file into its resources at ":/i18n/norvik_ko.qm", where the language switcher
# looks for it. Targets that leave the catalogue out show the English source
# texts, which is what the C++ tests comparing English texts rely on.
#
#   nr_add_catalogue(<target>)
#
# NR_CATALOGUE_TS names the source catalogue and NR_CATALOGUE_SOURCE_DIRS the
# folders whose texts it translates, for the tools that update or check it.
# After adding or changing texts:
#   cmake --build <build> --target nr_catalogue_update
# adds the new entries to the .ts (unfinished until their Korean is written).
find_package(Qt6 6.4 REQUIRED COMPONENTS LinguistTools)

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH NR_CATALOGUE_ROOT)
set(NR_CATALOGUE_TS ${NR_CATALOGUE_ROOT}/resources/i18n/norvik_ko.ts)
set(NR_CATALOGUE_SOURCE_DIRS ${NR_CATALOGUE_ROOT}/apps ${NR_CATALOGUE_ROOT}/libs ${NR_CATALOGUE_ROOT}/Norvik)
set(NR_CATALOGUE_QM_DIR ${CMAKE_CURRENT_BINARY_DIR}/i18n)
set(NR_CATALOGUE_QM ${NR_CATALOGUE_QM_DIR}/norvik_ko.qm)

add_custom_command(OUTPUT ${NR_CATALOGUE_QM}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NR_CATALOGUE_QM_DIR}
  COMMAND Qt6::lrelease -silent ${NR_CATALOGUE_TS} -qm ${NR_CATALOGUE_QM}
  DEPENDS ${NR_CATALOGUE_TS} Qt6::lrelease
  COMMENT "Compiling the Korean catalogue"
  VERBATIM)
add_custom_target(nr_catalogue DEPENDS ${NR_CATALOGUE_QM})

add_custom_target(nr_catalogue_update
  COMMAND Qt6::lupdate -locations none -target-language ko_KR ${NR_CATALOGUE_SOURCE_DIRS} -ts ${NR_CATALOGUE_TS}
  WORKING_DIRECTORY ${NR_CATALOGUE_ROOT}
  COMMENT "Updating the Korean catalogue from the sources"
  VERBATIM)

function(nr_add_catalogue target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "nr_add_catalogue: no target ${target}")
  endif()
  # The compiled file is made in the top-level folder; the target's folder must
  # know it as generated, and rcc must wait for it.
  set_source_files_properties(${NR_CATALOGUE_QM} TARGET_DIRECTORY ${target} PROPERTIES
    GENERATED TRUE
    _qt_resource_target_dependency nr_catalogue)
  qt_add_resources(${target} "${target}_catalogue"
    PREFIX "/i18n"
    BASE ${NR_CATALOGUE_QM_DIR}
    FILES ${NR_CATALOGUE_QM})
  add_dependencies(${target} nr_catalogue)
endfunction()
