# The tests' own sources (each test executable's, not the libraries it tests) may be compiled at an
# optimisation level of their own: the code a test measures keeps the build's, while the test
# bodies, GoogleTest's expansions for the most part, take a third less time to compile.
set(TALVANE_TEST_CODE_OPTIMIZATION "" CACHE STRING
  "Optimisation flag for the test executables' own sources, such as -O1; empty keeps the build's")

function(_talvane_optimize_tests_in folder)
  get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND linked MATCHES "gtest")
      target_compile_options(${target} PRIVATE ${TALVANE_TEST_CODE_OPTIMIZATION})
    endif()
  endforeach()
  get_directory_property(children DIRECTORY ${folder} SUBDIRECTORIES)
  foreach(child ${children})
    _talvane_optimize_tests_in(${child})
  endforeach()
endfunction()

# Call once, after every folder is added.
function(talvane_optimize_test_code)
  if(TALVANE_TEST_CODE_OPTIMIZATION)
    _talvane_optimize_tests_in(${PROJECT_SOURCE_DIR})
  endif()
endfunction()
