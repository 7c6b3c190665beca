# Fails unless the library's dynamic symbol table defines exactly the nine public
# operations. Run as: cmake -DNM=<nm> -DLIBRARY=<libqiro.so.1> -P check-exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)
set(expected QIROConnect QIROConnectAS QIROConnected QIRODebugEnable QIRODebugWrite
  QIRODisconnect QIRORegisterReceive QIROSend QIROStartServer)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: ${exported}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${exported}")
