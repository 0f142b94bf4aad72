# Adds the generated call exports and the stand-in core's sources to the `corvexa` target.
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(corvexa_gen_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/outside/libcorvexa)
set(corvexa_generated ${corvexa_gen_dir}/call_table_generated.h ${corvexa_gen_dir}/exports_generated.cpp)
set(corvexa_table ${TARNWICK_CORVEXA_TABLE})
set(corvexa_generator ${TARNWICK_CORVEXA_GENERATOR})
add_custom_command(
  OUTPUT ${corvexa_generated}
  COMMAND Python3::Interpreter ${corvexa_generator} --table ${corvexa_table} --side core --out ${corvexa_gen_dir}
  DEPENDS ${corvexa_table} ${corvexa_generator}
  COMMENT "Generating the stand-in core's exports")

file(GLOB corvexa_standin_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(FILTER corvexa_standin_sources EXCLUDE REGEX "/startup[^/]*\\.cpp$")
target_sources(corvexa PRIVATE ${corvexa_generated} ${corvexa_standin_sources})
target_include_directories(corvexa PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated)
# Clang's sanitizer run-times live in the programs, not in shared libraries, so a
# sanitized library has undefined references by design.
if(NOT TARNWICK_SANITIZE)
  target_link_options(corvexa PRIVATE -Wl,--no-undefined)
endif()
# The static libraries linked in stay the library's own: a program that loads it and links
# the same ones (the clock, the file helpers) keeps one copy of each of its own, and only the
# core's calls are exported.
target_link_options(corvexa PRIVATE -Wl,--exclude-libs,ALL)
find_package(ZLIB REQUIRED)
target_link_libraries(corvexa PRIVATE nlohmann_json::nlohmann_json tarnwick_base_files tarnwick_base_http tarnwick_platform_fs ZLIB::ZLIB
                      Threads::Threads ${CMAKE_DL_LIBS})
