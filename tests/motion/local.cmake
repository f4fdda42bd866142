# The stream tests code pictures with motion-estimated decisions through the
# coder's test fixture and judge them with the decoder oracles.
target_sources(test_motion PRIVATE ${PROJECT_SOURCE_DIR}/tests/coding/picture_fixture.cpp)
target_include_directories(test_motion PRIVATE ${PROJECT_SOURCE_DIR}/tests/coding)

# Every test of this program runs the encoder's threads (the put caller, the
# encoder thread, the motion and slice workers) or the code they share.
set(TARNENC_FOLDER_LABELS threads)
