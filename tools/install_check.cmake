# The install as a sysop gets it, at a prefix of the test's own: the
# service's unit names the installed kelpo-service, and the installed
# kelpo-board makes a board from the installed sample.
#   cmake -DBUILD=BUILD_DIR -DWORK=EMPTY_DIR -P install_check.cmake
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
file(READ ${prefix}/lib/systemd/system/kelpo-service.service unit)
string(FIND "${unit}" "\nExecStart=${prefix}/bin/kelpo-service " at)
if(at EQUAL -1)
  message(FATAL_ERROR "the unit does not start ${prefix}/bin/kelpo-service:\n${unit}")
endif()
execute_process(COMMAND ${prefix}/bin/kelpo-board init ${WORK}/board --itu
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed kelpo-board init failed: ${err}")
endif()
foreach(says "${prefix}/share/kelpo/board/src/itu-series.tsv"
             "${prefix}/bin/kelpo-callbook import-uls"
             "exec ${prefix}/bin/kelpo \"$@\"")
  string(FIND "${out}" "${says}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "kelpo-board init does not say ${says}:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
