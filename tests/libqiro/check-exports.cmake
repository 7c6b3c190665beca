# Fails unless the library's dynamic symbol table defines exactly the nine public
# operations, each with the default version QIRO_1.0, and besides them only that
# version's own definition. Run as:
#   cmake -DNM=<nm> -DLIBRARY=<libqiro.so.1> -P check-exports.cmake
set(version QIRO_1.0)
execute_process(COMMAND ${NM} -D --defined-only --with-symbol-versions ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(exported)
set(unexpected)
set(version_defined FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES " A ${version}$")
    set(version_defined TRUE)
  elseif(line MATCHES " T ([A-Za-z]+)@@${version}$")
    list(APPEND exported ${CMAKE_MATCH_1})
  else()
    # Unversioned, another version, a hidden (@) version or not a function.
    list(APPEND unexpected "${line}")
  endif()
endforeach()
list(SORT exported)
set(expected QIROConnect QIROConnectAS QIROConnected QIRODebugEnable QIRODebugWrite
  QIRODisconnect QIRORegisterReceive QIROSend QIROStartServer)
list(SORT expected)
if(NOT version_defined)
  message(FATAL_ERROR "no version ${version} defined in ${LIBRARY}:\n${table}")
endif()
if(unexpected)
  list(JOIN unexpected "\n" shown)
  message(FATAL_ERROR "exported besides the ${version} operations:\n${shown}")
endif()
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported with ${version}: ${exported}\nexpected: ${expected}")
endif()
message(STATUS "exports (${version}): ${exported}")
