# expect_refused.cmake - builds PROBE_TARGET in BUILD_DIR and passes only when the
# compiler refuses it for the header it may not find (HEADER).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE_TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${PROBE_TARGET} compiled: a client part reaches ${HEADER}")
endif()
string(FIND "${output}" "${HEADER}" at)
if(at EQUAL -1 OR NOT output MATCHES "No such file|cannot open|not found")
  message(FATAL_ERROR "${PROBE_TARGET} failed for another reason:\n${output}")
endif()
message(STATUS "${PROBE_TARGET}: ${HEADER} is out of reach, as it must be")
