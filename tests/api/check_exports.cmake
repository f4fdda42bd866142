# Lists the dynamic symbols that libtarnenc.so defines and compares them with
# the sixteen exports.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line ${lines})
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  if(NOT name STREQUAL "TARNENC_1")
    list(APPEND found ${name})
  endif()
endforeach()
list(SORT found)
set(expected tarnEncCheckFirst tarnEncCheckNext tarnEncCheckSettings tarnEncChkSettings tarnEncDefaults
  tarnEncDone tarnEncFree tarnEncGetAPIExt tarnEncGetLastErrString tarnEncGetMaxBitrate tarnEncInit tarnEncNew
  tarnEncPerformance tarnEncPut tarnEncPutFrame tarnEncPutFrameV)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ:\n  found:    ${found}\n  expected: ${expected}")
endif()
message(STATUS "exports: ${found}")
