# Helpers that keep one library per source folder and one test executable per library.
#
#   quorvel_add_library(core SOURCES a.cpp b.cpp PUBLIC_DEPS x PRIVATE_DEPS y)
#     makes the static library quorvel_<name> (name: the folder below src/ with '/' as '_').
#   quorvel_add_tests(core SOURCES aTest.cpp DEPS quorvel_core [LABEL core] [USES_GL] [SERIAL]
#                     [TIMEOUT seconds])
#     makes the test executable <name>_tests, its tests labelled with the library's path below
#     src/ with '/' turned into '-' (pipeline/fitting -> pipeline-fitting). SERIAL runs its
#     tests alone (real-time tests that must not share the processors with other tests).
#     TIMEOUT <seconds> replaces ctest's --timeout for its tests: for the roads whose long work
#     may outlast the default on a busy machine under a sanitizer (their waits fail only when
#     the work stops moving, so this is the only bound on their whole time).

set(QUORVEL_WARNINGS -Wall -Wextra -Wno-unused-parameter)

function(quorvel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(quorvel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quorvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(quorvel_${name} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(quorvel_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  # The precompiled standard library, Eigen and JSON (src/CMakeLists.txt). Every library knows
  # where Eigen's and JSON's headers are, so that a compiler that cannot use the precompiled
  # form still finds what it names.
  target_link_libraries(quorvel_${name} PRIVATE Eigen3::Eigen nlohmann_json::nlohmann_json)
  target_precompile_headers(quorvel_${name} REUSE_FROM quorvel_pch)
endfunction()

function(quorvel_add_tests name)
  cmake_parse_arguments(ARG "USES_GL;SERIAL" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    string(REPLACE "_" "-" ARG_LABEL ${name})
  endif()
  add_executable(${name}_tests ${ARG_SOURCES})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name}_tests PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} quorvel_test_support GTest::gtest GTest::gmock)
  target_precompile_headers(${name}_tests REUSE_FROM quorvel_test_pch)
  target_sources(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/OrtLeakSuppressions.cpp)
  if(ARG_USES_GL)
    target_sources(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/GlLeakOptions.cpp)
  endif()
  set(properties LABELS ${ARG_LABEL})
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
