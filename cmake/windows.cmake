# The 32-bit Windows build (cross-built with cmake/mingw-i686.cmake): tarnenc.dll
# with its exports by name and ordinal from src/api/tarnenc.def, its import
# library, and programs that run under wine.

# Floating point in SSE2 registers as on x86-64, so that both builds compute
# the same values and write the same streams (long double stays x87 on both).
add_compile_options(-msse2 -mfpmath=sse)

# The DLL, the example host and the test programs in one folder, so that the
# programs find the DLL beside them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# GoogleTest built from its sources with the cross compiler (without them
# the tests are left out, see CMakeLists.txt).
set(TARNENC_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(TARNENC_BUILD_TESTS AND NOT TARGET GTest::gtest AND EXISTS ${TARNENC_GTEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TARNENC_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

# Applied to the shared library target once it exists.
function(tarnenc_windows_dll target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/api/tarnenc.def)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME tarnenc)
endfunction()

# A test program sits beside its own folder's fixtures, not beside
# tarnenc.dll. (The tests labelled profile, cmake/test_labels.cmake, run one
# at a time: they replace the prefix's one win.ini.)
function(tarnenc_windows_test_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
