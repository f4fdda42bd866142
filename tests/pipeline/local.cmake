# The example host is tested as a user runs it.
if(TARGET tarnenc_tool)
  add_dependencies(test_pipeline tarnenc_tool)
  target_compile_definitions(test_pipeline PRIVATE TARNENC_TOOL_PATH="$<TARGET_FILE:tarnenc_tool>")
endif()
