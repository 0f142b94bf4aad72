# Shared helpers for component CMakeLists files.

# tarnwick_add_subdirs(): adds every direct child folder that has a CMakeLists.txt.
function(tarnwick_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tarnwick_test_code(TARGET): the target's own objects are test code, compiled without optimisation.
# The code under test keeps the optimisation of its libraries; a test object only drives it, and at
# -O0 it compiles in a good deal less time. (Benchmarks are not test code: they keep the build's flags.)
function(tarnwick_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# tarnwick_add_test(NAME SOURCES ... LIBS ... [ENV VAR=value]): one GoogleTest binary registered with CTest.
function(tarnwick_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  # Discovered tests take their properties as name/value pairs, so a list of
  # variables would be split into bogus property names.
  list(LENGTH T_ENV env_count)
  if(env_count GREATER 1)
    message(FATAL_ERROR "tarnwick_add_test(${name}): ENV takes one variable")
  endif()
  add_executable(${name} ${T_SOURCES})
  tarnwick_test_code(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "${T_ENV}")
endfunction()
