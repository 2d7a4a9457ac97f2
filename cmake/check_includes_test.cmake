# cmake -DWORK=folder -P check_includes_test.cmake: the include check fails on a folder that
# includes a layer it may not (naming the file and the line, a header-only use and a folder below
# included) and passes on one that keeps to its layers.
set(script "${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake")
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/console/screen.h" "#include <string>\n#include \"platform/cp437.h\"\n")
file(WRITE "${WORK}/console/deep/pause.cc"
     "#include \"console/screen.h\"\n  #  include \"runtime/program.h\"\n")

function(run_check allowed out_result out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DDIR=${WORK}/console" "-DALLOWED=${allowed}"
                          "-DSTAMP=${WORK}/stamp" -P "${script}"
                  RESULT_VARIABLE result ERROR_VARIABLE text)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

run_check("console|platform" result text)
if(result EQUAL 0 OR EXISTS "${WORK}/stamp")
  message(FATAL_ERROR "an include of runtime/ from console passed the check")
endif()
if(NOT text MATCHES "console/deep/pause.cc: #  include \"runtime/program.h\"")
  message(FATAL_ERROR "the check did not name the wrong include:\n${text}")
endif()
if(text MATCHES "screen.h")
  message(FATAL_ERROR "the check named an include it allows:\n${text}")
endif()

run_check("console|runtime|platform" result text)
if(NOT result EQUAL 0 OR NOT EXISTS "${WORK}/stamp")
  message(FATAL_ERROR "includes within the layers failed the check:\n${text}")
endif()
