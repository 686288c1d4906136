# Joins the schema parts, in the order given, into one SQL file.
# -DOUTPUT=<file> -DPARTS=<file>|<file>|...
if(NOT OUTPUT OR NOT PARTS)
  message(FATAL_ERROR "assemble.cmake needs OUTPUT and PARTS")
endif()
string(REPLACE "|" ";" parts "${PARTS}")
set(sql "-- Database schema, assembled at build time. Do not edit.\n")
foreach(part IN LISTS parts)
  file(READ "${part}" text)
  get_filename_component(name "${part}" NAME)
  string(APPEND sql "\n-- ${name}\n${text}")
endforeach()
file(WRITE "${OUTPUT}" "${sql}")
