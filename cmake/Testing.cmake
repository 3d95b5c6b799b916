# Before writing code, read CONTRIBUTING.md at the top of this tree: the project rules.
include(GoogleTest)

# mfp_test(<name> SOURCES ... LIBS ... [DELIVERABLES target...])
# One GoogleTest program; every test case runs as its own ctest process,
# so the platform's process-wide state (clock, machine root) starts fresh.
# DELIVERABLES are built first and their paths handed to the test through
# MFP_BUILT_<TARGET> definitions.
function(mfp_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DELIVERABLES;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE platform platform_module platform_testsupport
                        GTest::gtest GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE MFP_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  foreach(d IN LISTS T_DELIVERABLES)
    add_dependencies(${name} ${d})
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "${T_ENV}")
endfunction()
