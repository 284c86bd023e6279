# The tests' own sources (each test executable's, not the libraries they test) may be compiled at
# an optimisation level of their own, and together: the code a test measures keeps the build's
# flags and its files, while the test bodies, GoogleTest's expansions for the most part, take a
# third less time at -O1, and about half as much again when a test executable's sources are
# compiled a few at a time as one unit, parsing GoogleTest's and Qt's headers once for them all.
set(TALVANE_TEST_CODE_OPTIMIZATION "" CACHE STRING
  "Optimisation flag for the test executables' own sources, such as -O1; empty keeps the build's")
option(TALVANE_TEST_UNITY_BUILD "Compile each test executable's sources a few at a time as one unit" OFF)

function(_talvane_optimize_tests_in folder)
  get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND linked MATCHES "gtest")
      if(TALVANE_TEST_CODE_OPTIMIZATION)
        target_compile_options(${target} PRIVATE ${TALVANE_TEST_CODE_OPTIMIZATION})
      endif()
      if(TALVANE_TEST_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      endif()
    endif()
  endforeach()
  get_directory_property(children DIRECTORY ${folder} SUBDIRECTORIES)
  foreach(child ${children})
    _talvane_optimize_tests_in(${child})
  endforeach()
endfunction()

# Call once, after every folder is added.
function(talvane_optimize_test_code)
  if(TALVANE_TEST_CODE_OPTIMIZATION OR TALVANE_TEST_UNITY_BUILD)
    _talvane_optimize_tests_in(${PROJECT_SOURCE_DIR})
  endif()
endfunction()
