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
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarnwick_test_paths GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "${T_ENV}")
endfunction()

# tarnwick_unity(TARGET...): compiles the targets' C++ sources in batches, one compiler run for several
# sources, so that the headers they share (Qt, the JSON library, QCoro, GoogleTest) are parsed and their
# templates instantiated once a batch instead of once a file. The batch files include the sources by
# their path below the project folder (#include "app/x/y.cpp"), never by an absolute one, so that the
# batches of every clone and worktree are the same text and share the compiler cache; diagnostics
# still name the real file and line. Sources with properties of their own (compile definitions or
# options, SKIP_UNITY_BUILD_INCLUSION), generated ones and everything but .cpp files compile alone.
# Sources of one batch share one translation unit: helpers in an anonymous namespace or static need
# names no other source of the target uses (or one shared header). Before a batched target compiles,
# app/tools/check_batches.py reads every source it may batch (not only today's batch-mates, since
# batches shift as files come and go) and fails the build on a file-local name that another of its
# sources defines or calls unqualified, and on a file-scope using-directive, namespace alias or
# unmatched #define. The check runs with TARNWICK_UNITY=OFF too, so code written without batches
# still compiles the same with them. TARNWICK_UNITY=OFF compiles every source alone, e.g. to edit one
# file of a large target and recompile only it.
# A change to one source recompiles its whole batch (about 25 s for a batch of the viewer's pages), so a
# developer names the files or folders being edited in TARNWICK_UNITY_ALONE (paths below the project
# folder, separated by semicolons): those compile alone, and a change to one of them recompiles it only,
# while everything else keeps its batches and the cold build stays near its batched cost.
option(TARNWICK_UNITY "Compile the large targets' sources in batches" ON)
set(TARNWICK_UNITY_BATCH_SIZE 8 CACHE STRING "Sources in one batch of a batched target")
set(TARNWICK_UNITY_ALONE "" CACHE STRING "Sources or folders (below the project folder) that compile alone, for editing them")
# Precompiled library headers (cmake/precompiled.h: the standard library, Qt, QCoro, JSON) for the
# targets that hold a source named in TARNWICK_UNITY_ALONE: they take about 5 s off each compile of a
# viewer source. Only those targets, since a precompiled header costs a compile of its own in every
# target that has one, which the batches (their headers parsed once a batch) do not win back in a cold
# build. On in the Develop build type (the edit loop, see the developer notes in README.md).
if(CMAKE_BUILD_TYPE STREQUAL "Develop")
  set(tarnwick_pch_default ON)
else()
  set(tarnwick_pch_default OFF)
endif()
option(TARNWICK_PCH "Precompile the library headers of the batched targets" ${tarnwick_pch_default})
if(TARNWICK_PCH AND CCACHE_PROGRAM)
  # The compiler cache takes objects compiled over a precompiled header only when told that the
  # header's macros and time stamps need not be hashed (it still hashes the header's text).
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TARNWICK_BATCH_CHECK ${CMAKE_CURRENT_LIST_DIR}/../app/tools/check_batches.py)
cmake_path(NORMAL_PATH TARNWICK_BATCH_CHECK)
# What the check still lets through while it is taken apart (one finding a line; the list only shrinks:
# a listed finding that is mended fails the check until its line goes).
set(TARNWICK_BATCH_EXCEPTIONS ${CMAKE_CURRENT_LIST_DIR}/../app/tools/batch_exceptions.txt)
cmake_path(NORMAL_PATH TARNWICK_BATCH_EXCEPTIONS)
function(tarnwick_unity)
  foreach(target ${ARGN})
    # Other folders may still add sources (target_sources); the batches are made once every folder is read.
    # (A deferred call reads its arguments when it runs, so the target's name goes in as text now.)
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _tarnwick_unity_batches [[${target}]])")
  endforeach()
endfunction()

function(_tarnwick_unity_batches target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc)
    message(FATAL_ERROR "tarnwick_unity(${target}): AUTOMOC looks for the sources the batches replace")
  endif()
  set(alone)
  set(batched)
  foreach(source ${sources})
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.cpp$")
      list(APPEND alone ${source})
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE inside)
    set(own_properties FALSE)
    foreach(property GENERATED COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own_properties TRUE)
      endif()
    endforeach()
    if(own_properties OR NOT inside)
      list(APPEND alone ${source})
    else()
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      list(APPEND batched ${path})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES batched)
  list(SORT batched)
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  _tarnwick_batch_check(${target} "${batched}" ${binary_dir})
  if(NOT TARNWICK_UNITY)
    return()
  endif()
  # Sources being edited leave the batches; the check above still reads them, since CI batches them.
  set(editing_here FALSE)
  foreach(path ${batched})
    foreach(editing ${TARNWICK_UNITY_ALONE})
      string(REGEX REPLACE "/+$" "" editing "${editing}")
      string(FIND "${path}" "${editing}/" at)
      if(path STREQUAL editing OR at EQUAL 0)
        list(REMOVE_ITEM batched ${path})
        list(APPEND alone ${PROJECT_SOURCE_DIR}/${path})
        set(editing_here TRUE)
        break()
      endif()
    endforeach()
  endforeach()
  if(TARNWICK_PCH AND editing_here)
    _tarnwick_precompile(${target})
  endif()
  list(LENGTH batched count)
  if(count LESS 2)
    list(TRANSFORM batched PREPEND ${PROJECT_SOURCE_DIR}/)
    set_property(TARGET ${target} PROPERTY SOURCES ${alone} ${batched})
    return()
  endif()
  # Consecutive sources in path order share a batch: sources of one folder mostly include the same headers.
  # Batches of even size: 9 sources make two batches of 5 and 4, not 8 and 1.
  math(EXPR batches "(${count} + ${TARNWICK_UNITY_BATCH_SIZE} - 1) / ${TARNWICK_UNITY_BATCH_SIZE}")
  math(EXPR size "${count} / ${batches}")
  math(EXPR larger "${count} % ${batches}")
  set(batch_files)
  set(first 0)
  foreach(index RANGE 1 ${batches})
    set(length ${size})
    if(index LESS_EQUAL larger)
      math(EXPR length "${size} + 1")
    endif()
    list(SUBLIST batched ${first} ${length} members)
    math(EXPR first "${first} + ${length}")
    set(text "// Generated by CMake: one compiler run for these sources of ${target}.\n")
    foreach(member ${members})
      string(APPEND text "#include \"${member}\"\n")
    endforeach()
    set(file ${binary_dir}/${target}_unity/batch_${index}.cpp)
    # Written only when the text changes, so that a new configure run rebuilds nothing.
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
    list(APPEND batch_files ${file})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${alone} ${batch_files})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # GCC takes a batched source for a header and warns of every coroutine frame or class of it that holds
  # a type of its anonymous namespace, which only means something for a header that several files include.
  # (The libraries' sources have such frames; the test programs' have none so far.)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# The library headers of a target, compiled once for all its sources (see TARNWICK_PCH).
function(_tarnwick_precompile target)
  get_target_property(type ${target} TYPE)
  set(header ${PROJECT_SOURCE_DIR}/cmake/precompiled.h)
  if(type STREQUAL "EXECUTABLE")
    set(header ${PROJECT_SOURCE_DIR}/cmake/precompiled_tests.h)
  endif()
  target_precompile_headers(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${header}>)
endfunction()

# The check of one target's batchable sources (their list is written beside the batches), run before
# any of its objects compiles and again whenever one of them changes.
function(_tarnwick_batch_check target batched binary_dir)
  set(list_file ${binary_dir}/${target}_unity/sources.txt)
  string(REPLACE ";" "\n" text "${batched}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${text}\n" @ONLY)
  set(paths)
  foreach(source ${batched})
    list(APPEND paths ${PROJECT_SOURCE_DIR}/${source})
  endforeach()
  set(stamp ${binary_dir}/${target}_unity/checked.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${TARNWICK_BATCH_CHECK} --root ${PROJECT_SOURCE_DIR} --target ${target}
            --sources ${list_file} --exceptions ${TARNWICK_BATCH_EXCEPTIONS} --cache ${binary_dir}/${target}_unity/scans.json --stamp ${stamp}
    DEPENDS ${TARNWICK_BATCH_CHECK} ${TARNWICK_BATCH_EXCEPTIONS} ${list_file} ${paths}
    COMMENT "Checking that no source of ${target} changes the meaning of another in a batch")
  add_custom_target(${target}_batch_check DEPENDS ${stamp})
  add_dependencies(${target} ${target}_batch_check)
endfunction()
