# Builds each probe of LayerProbes.cmake, one after another (one build at a
# time in the build directory), and fails unless every one fails to build
# for want of the upper layer's header.
set(wrong)
foreach(entry ${PROBES})
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 probe)
  list(GET entry 1 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${probe}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE "." "[.]" header_pattern "${header}")
  if(result EQUAL 0)
    list(APPEND wrong "${probe}: ${header} was found")
  elseif(NOT output MATCHES "${header_pattern}[^\n]*(No such file|not found)")
    list(APPEND wrong "${probe}: failed for another reason:\n${output}")
  else()
    message(STATUS "${probe}: ${header} not found, as it must not be")
  endif()
endforeach()
if(wrong)
  string(REPLACE ";" "\n" wrong "${wrong}")
  message(FATAL_ERROR "An upward include: \n${wrong}")
endif()
