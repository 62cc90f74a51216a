# The install as a sysop gets it, at a prefix of the test's own: the
# units name the installed programs, the timer, the refresh's settings, a
# man page, the sample drop file and the completion are there, and the
# installed kelpo-board makes a board from the installed sample.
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
file(READ ${prefix}/lib/systemd/system/kelpo-refresh.service unit)
string(FIND "${unit}" "\nExecStart=${prefix}/bin/kelpo-callbook refresh --config " at)
if(at EQUAL -1)
  message(FATAL_ERROR "the refresh unit does not run ${prefix}/bin/kelpo-callbook:\n${unit}")
endif()
foreach(file lib/systemd/system/kelpo-refresh.timer etc/kelpo/refresh.conf
             share/man/man1/kelpo.1 share/kelpo/DOOR32.SYS
             share/bash-completion/completions/kelpo-callbook)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install has no ${file}")
  endif()
endforeach()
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
