# cmake -DREPORTS=<folder> -DMODE=clear|check -P reports.cmake
#   clear: empties the folder the sanitized processes write their reports to
#   check: fails, showing the start of each, when any report is there
cmake_minimum_required(VERSION 3.25)

if(MODE STREQUAL "clear")
  file(REMOVE_RECURSE ${REPORTS})
  file(MAKE_DIRECTORY ${REPORTS})
  return()
endif()

file(GLOB reports LIST_DIRECTORIES false ${REPORTS}/*)
if(NOT reports)
  message(STATUS "No sanitizer reports in ${REPORTS}")
  return()
endif()
foreach(report IN LISTS reports)
  # Read as bytes, not as lines: a report's brackets and semicolons are no list.
  file(READ ${report} text LIMIT 8000)
  message("--- ${report}\n${text}")
endforeach()
list(LENGTH reports count)
message(FATAL_ERROR "${count} sanitizer report(s) in ${REPORTS}")
