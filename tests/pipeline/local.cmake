# The example host is tested as a user runs it.
if(TARGET tarnenc_tool)
  add_dependencies(test_pipeline tarnenc_tool)
  # The version --version prints is the project's, as the packages carry it.
  target_compile_definitions(test_pipeline PRIVATE TARNENC_TOOL_PATH="$<TARGET_FILE:tarnenc_tool>"
                                                   TARNENC_VERSION="${PROJECT_VERSION}")
endif()

# Every test of this program runs the encoder's threads (the put caller, the
# encoder thread, the motion and slice workers) or the code they share.
set(TARNENC_FOLDER_LABELS threads)
