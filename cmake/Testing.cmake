# Tests: GoogleTest programs run by ctest, built only with MFP_TESTS.
#
# An area adds its tests/ folder unconditionally (add_subdirectory(tests))
# and declares each program with mfp_test. With MFP_TESTS off the folders
# are still read, so that whatever they declare (mfp_test, helper libraries,
# gtest_discover_tests, add_dependencies) stays valid, but nothing in them is
# built: every target of a folder named tests is left out of the default
# build (mfp_exclude_test_folders, at the end of the top CMakeLists), no
# test is registered, and GoogleTest need not be installed (its targets are
# empty stand-ins).
include(GoogleTest)
if(MFP_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
else()
  foreach(t IN ITEMS gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} INTERFACE IMPORTED)
    endif()
  endforeach()
endif()

# Test code is a driver of the code under test: the libraries and
# deliverables it tests keep the build type's flags, while the test programs
# and their helpers in tests/ folders are compiled with MFP_TEST_CODE_FLAGS
# appended (the presets choose them). Most of the tree's compile time is in
# test programs, whose assertion macros cost far more to optimise than they
# gain at run time.
set(MFP_TEST_CODE_FLAGS "" CACHE STRING "Compile options appended for code in tests/ folders")
# Every test program shares one precompiled header of GoogleTest and the
# standard headers the tests use most; the programs are compiled with the
# same options for it (mfp_test_program_flags).
option(MFP_TEST_PCH "Share one precompiled header among the test programs" ON)

# What every test program is compiled with, the precompiled header's
# holder included, so that the header fits each.
function(mfp_test_program_flags target)
  target_compile_definitions(${target} PRIVATE MFP_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                             MFP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

if(MFP_TESTS AND MFP_TEST_PCH)
  add_executable(mfp_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch_main.cpp)
  target_link_libraries(mfp_test_pch PRIVATE platform platform_module GTest::gtest GTest::gtest_main)
  mfp_test_program_flags(mfp_test_pch)
  target_compile_options(mfp_test_pch PRIVATE ${MFP_TEST_CODE_FLAGS})
  target_precompile_headers(mfp_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <random> <set> <sstream> <string> <thread> <vector>)
endif()

# mfp_test(<name> SOURCES ... LIBS ... [DELIVERABLES target...] [ENV var=value...]
#          [TIMEOUT seconds] [INSTALLED_MACHINES])
# One GoogleTest program; every test case runs as its own ctest process,
# so the platform's process-wide state (clock, machine root) starts fresh.
# Each case may take 120 s of real time, or TIMEOUT (whole roads through
# several processes, which the sanitizer build slows most).
# DELIVERABLES are built before the program.
# INSTALLED_MACHINES: the cases copy machines that mfp setup made once for
# the test run (the fixture mfp_installed_machines, tools/tests) instead of
# each running mfp setup (platform/testing/setup_root.h).
set(MFP_INSTALLED_MACHINES ${CMAKE_BINARY_DIR}/installed-machines)
function(mfp_test name)
  cmake_parse_arguments(T "INSTALLED_MACHINES" "TIMEOUT" "SOURCES;LIBS;DELIVERABLES;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(fixtures "")
  if(T_INSTALLED_MACHINES)
    list(APPEND T_ENV MFP_INSTALLED_MACHINES=${MFP_INSTALLED_MACHINES})
    set(fixtures mfp_installed_machines)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE platform platform_module platform_testsupport
                        GTest::gtest GTest::gtest_main ${T_LIBS})
  mfp_test_program_flags(${name})
  if(MFP_TESTS AND MFP_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM mfp_test_pch)
  endif()
  foreach(d IN LISTS T_DELIVERABLES)
    add_dependencies(${name} ${d})
  endforeach()
  if(MFP_TESTS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}" FIXTURES_REQUIRED "${fixtures}")
  endif()
endfunction()

# With tests off: every target declared in a folder named tests, or below
# one, is built only when asked for by name.
# With tests on: every target declared in a folder named tests, or below
# one, is compiled with MFP_TEST_CODE_FLAGS, unless its property
# MFP_PRODUCT_FLAGS says it stands for product code.
function(mfp_flag_test_folders dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    get_filename_component(leaf ${sub} NAME)
    if(leaf STREQUAL "tests")
      mfp_flag_folder_targets(${sub})
    else()
      mfp_flag_test_folders(${sub})
    endif()
  endforeach()
endfunction()

function(mfp_flag_folder_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      get_target_property(product ${t} MFP_PRODUCT_FLAGS)
      if(NOT product)
        target_compile_options(${t} PRIVATE ${MFP_TEST_CODE_FLAGS})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    mfp_flag_folder_targets(${sub})
  endforeach()
endfunction()

function(mfp_exclude_test_folders dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    get_filename_component(leaf ${sub} NAME)
    if(leaf STREQUAL "tests")
      mfp_exclude_folder_targets(${sub})
    else()
      mfp_exclude_test_folders(${sub})
    endif()
  endforeach()
endfunction()

function(mfp_exclude_folder_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    set_property(TARGET ${t} PROPERTY EXCLUDE_FROM_ALL TRUE)
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    mfp_exclude_folder_targets(${sub})
  endforeach()
endfunction()

# mfp_test_vector_code(<shared library target> <static library target>...)
# A test that the library's AVX2 and AVX-512 code stays in its *_avx2.cpp
# and *_avx512.cpp files
# (scripts/check-vector-code): the static libraries are the library's code,
# object by object.
function(mfp_test_vector_code library)
  if(NOT MFP_TESTS)
    return()
  endif()
  set(archives "")
  foreach(a IN LISTS ARGN)
    list(APPEND archives $<TARGET_FILE:${a}>)
  endforeach()
  add_test(NAME ${library}.AvxCodeOnlyInAvx2Files
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-vector-code $<TARGET_FILE:${library}> ${archives})
endfunction()
