# The pass-through libFuzzer targets (clang, -DTARNENC_FUZZ=ON). The suite
# replays their corpus in test_passthrough in every configuration.
if(TARNENC_FUZZ)
  foreach(fuzzer decoder_pictures_fuzzer header_parser_fuzzer)
    add_executable(${fuzzer} ${CMAKE_CURRENT_LIST_DIR}/fuzz/${fuzzer}.cc
                             ${CMAKE_CURRENT_LIST_DIR}/decoder_fuzz_targets.cpp)
    target_include_directories(${fuzzer} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${fuzzer} PRIVATE tarnenc_static)
    target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
  endforeach()
  # Pre-encoded pictures through the public interface.
  add_executable(pre_encoded_puts_fuzzer ${CMAKE_CURRENT_LIST_DIR}/fuzz/pre_encoded_puts_fuzzer.cc
                                         ${CMAKE_CURRENT_LIST_DIR}/put_fuzz_target.cpp)
  target_include_directories(pre_encoded_puts_fuzzer PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                                                   ${CMAKE_CURRENT_LIST_DIR}/../support)
  target_link_libraries(pre_encoded_puts_fuzzer PRIVATE tarnenc_static tarnenc_hosts)
  target_link_options(pre_encoded_puts_fuzzer PRIVATE -fsanitize=fuzzer)
endif()
