# The public header, compiled alone as strict C99 with warnings as errors, and
# the README's host example.
add_library(tarnenc_header_c99 OBJECT ${CMAKE_CURRENT_LIST_DIR}/header_c99.c ${CMAKE_CURRENT_LIST_DIR}/readme_example.c)
target_include_directories(tarnenc_header_c99 PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(tarnenc_header_c99 PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(tarnenc_header_c99 PRIVATE -Werror -Wall -Wextra)
# The header itself is strict ISO C; the README's host example hands functions
# to the library through GetRcCallback's void*, as POSIX allows.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/header_c99.c PROPERTIES COMPILE_OPTIONS -pedantic)
add_dependencies(test_api tarnenc_header_c99)

# The shared library exports exactly the sixteen functions.
add_test(NAME api_exports_exactly_sixteen
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:tarnenc> -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
