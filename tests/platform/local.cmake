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
