# The stand-in settings dialog module, placed beside the test program (the
# library, linked statically there, looks for it in its own directory).
add_library(kqtarn_pnl MODULE ${CMAKE_CURRENT_LIST_DIR}/kqtarn_pnl.c)
set_target_properties(kqtarn_pnl PROPERTIES PREFIX "" OUTPUT_NAME kqtarn_pnl
  LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:test_platform> C_VISIBILITY_PRESET hidden)
add_dependencies(test_platform kqtarn_pnl)
target_compile_definitions(test_platform PRIVATE TARNENC_DIALOG_MODULE="$<TARGET_FILE:kqtarn_pnl>")
# The shared library itself has no dialog module beside it.
add_dependencies(test_platform tarnenc)
target_compile_definitions(test_platform PRIVATE TARNENC_SHARED_LIBRARY="$<TARGET_FILE:tarnenc>")
if(WIN32)
  # The processor count of the machine the Windows build runs on (under wine),
  # as the Linux side counts it.
  execute_process(COMMAND nproc OUTPUT_VARIABLE tarnenc_host_processors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT tarnenc_host_processors)
    set(tarnenc_host_processors 0)
  endif()
  target_compile_definitions(test_platform PRIVATE TARNENC_HOST_PROCESSORS=${tarnenc_host_processors})
endif()
