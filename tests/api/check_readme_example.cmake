# The README's C example is the code of readme_example.c (which the build
# compiles as C99 with -Werror): the first ```c block of README.md against the
# file without its first comment line, white space aside.
file(READ ${README} readme)
string(FIND "${readme}" "```c\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no ```c block")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} block)
file(READ ${EXAMPLE} example)
string(REGEX REPLACE "^/\\*[^\n]*\\*/\n" "" example "${example}")
string(REGEX REPLACE "[ \t\r\n]+" "" block_flat "${block}")
string(REGEX REPLACE "[ \t\r\n]+" "" example_flat "${example}")
if(NOT block_flat STREQUAL example_flat)
  message(FATAL_ERROR "the C example of README.md differs from ${EXAMPLE}")
endif()
