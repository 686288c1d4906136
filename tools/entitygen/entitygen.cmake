# bk_entity_models(<target>
#   DESCRIPTIONS <file.toml>...      tables to generate (one header and source each)
#   [SOURCES <file.cpp>...]          hand-written departures, compiled with them
#   [EXTERN <file.toml>...]          descriptions referred to but generated elsewhere
#   [OUTPUT_DIR <dir>] [INCLUDE_PREFIX <prefix>]
#   [SCHEMA <file.sql>]              the schema SQL of the generated tables
#   [JOURNAL_CLASS <name>]           the change-journal table of journaled saves
#   [LIBS <target>...])
# Builds the static library <target> from the classes generated out of the
# table descriptions. Headers are included as "<INCLUDE_PREFIX>/<stem>.h";
# INCLUDE_PREFIX defaults to the calling directory relative to the project
# root, OUTPUT_DIR to that path under the binary root. The generated files
# live in the build tree only.
function(bk_entity_models target)
  cmake_parse_arguments(M "" "OUTPUT_DIR;INCLUDE_PREFIX;SCHEMA;JOURNAL_CLASS"
                        "DESCRIPTIONS;SOURCES;EXTERN;LIBS" ${ARGN})
  set(generator_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT M_INCLUDE_PREFIX)
    set(M_INCLUDE_PREFIX ${rel})
  endif()
  if(NOT M_OUTPUT_DIR)
    set(M_OUTPUT_DIR ${PROJECT_BINARY_DIR}/${M_INCLUDE_PREFIX})
  endif()
  if(NOT M_JOURNAL_CLASS)
    set(M_JOURNAL_CLASS MainJournal)
  endif()

  set(descriptions)
  set(outputs)
  foreach(desc IN LISTS M_DESCRIPTIONS)
    get_filename_component(path ${desc} ABSOLUTE)
    get_filename_component(stem ${desc} NAME_WE)
    list(APPEND descriptions ${path})
    list(APPEND outputs ${M_OUTPUT_DIR}/${stem}.h ${M_OUTPUT_DIR}/${stem}.cpp)
  endforeach()
  set(externs)
  foreach(desc IN LISTS M_EXTERN)
    get_filename_component(path ${desc} ABSOLUTE)
    list(APPEND externs --extern ${path})
  endforeach()
  set(schema_args)
  if(M_SCHEMA)
    set(schema_args --schema ${M_SCHEMA})
  endif()
  file(GLOB generator_files ${generator_dir}/*.py)

  add_custom_command(
    OUTPUT ${outputs} ${M_SCHEMA}
    COMMAND Python3::Interpreter ${generator_dir}/entitygen.py
            --out ${M_OUTPUT_DIR} --include-prefix ${M_INCLUDE_PREFIX}
            --journal-class ${M_JOURNAL_CLASS} ${schema_args} ${externs} ${descriptions}
    DEPENDS ${descriptions} ${M_EXTERN} ${generator_files}
    COMMENT "Generating the entity classes of ${target}"
    VERBATIM)
  add_custom_target(${target}_generate DEPENDS ${outputs} ${M_SCHEMA})

  add_library(${target} STATIC ${outputs} ${M_SOURCES})
  target_link_libraries(${target} PUBLIC bk_db ${M_LIBS})
  add_dependencies(${target} ${target}_generate)
endfunction()
