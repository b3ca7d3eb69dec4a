# Compares the compile options of the Windows build's SQLite (PROGRAM, run under EMULATOR, a
# "|"-separated command) with those of the host's SQLite (Debian's libsqlite3, through its
# sqlite3 shell). Only the compiler and the mutex implementation may differ.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} OUTPUT_VARIABLE windows RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${rc}")
endif()
find_program(SQLITE3_SHELL sqlite3 REQUIRED)
execute_process(COMMAND ${SQLITE3_SHELL} :memory: "PRAGMA compile_options;"
  OUTPUT_VARIABLE host RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SQLITE3_SHELL} failed: ${rc}")
endif()

function(options_of text out)
  string(REPLACE "\r" "" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(FILTER lines EXCLUDE REGEX "^(COMPILER=|MUTEX_)")
  list(SORT lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
options_of("${windows}" windows_options)
options_of("${host}" host_options)
list(LENGTH host_options count)
if(count LESS 20)
  message(FATAL_ERROR "the host's SQLite listed only ${count} options: ${host}")
endif()

set(missing ${host_options})
list(REMOVE_ITEM missing ${windows_options})
set(extra ${windows_options})
list(REMOVE_ITEM extra ${host_options})
if(missing OR extra)
  message(FATAL_ERROR "SQLite options differ from the host's:\n"
                      "  only on the host: ${missing}\n  only on Windows: ${extra}")
endif()
message(STATUS "${count} options, the same as the host's SQLite")
