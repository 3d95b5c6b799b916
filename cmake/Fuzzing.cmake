# Fuzz targets: libFuzzer programs beside the code they read, built only
# with MFP_FUZZ (clang; the preset `sanitize`, which also runs the tests). In such a build every library is
# compiled with the fuzzer's coverage hooks and the address and undefined-
# behaviour sanitizers, so that mutations are guided through the libraries
# too. Each area declares its targets in its fuzz/ folder:
#
#   mfp_fuzz_target(<name> SOURCES <file>... LIBS <target>... CORPUS <folder>)
#
# CORPUS is the checked-in seed folder (small known inputs, replayed on
# every run). bin/fuzz-targets.txt lists every target with its corpus for
# scripts/fuzz, which runs each for a while.
set_property(GLOBAL PROPERTY MFP_FUZZ_LINES "")

if(MFP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MFP_FUZZ needs clang: use the preset sanitize (or -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  # The sanitizer runtime is linked into each fuzz program; the shared
  # libraries leave its symbols to it (MFP_NO_UNDEFINED is empty here).
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(mfp_fuzz_targets)
endif()

function(mfp_fuzz_target name)
  if(NOT MFP_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(mfp_fuzz_targets ${name})
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE)
  set_property(GLOBAL APPEND PROPERTY MFP_FUZZ_LINES "${name}\t$<TARGET_FILE:${name}>\t${corpus}")
endfunction()

function(mfp_write_fuzz_list)
  if(MFP_FUZZ)
    get_property(lines GLOBAL PROPERTY MFP_FUZZ_LINES)
    list(JOIN lines "\n" text)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bin/fuzz-targets.txt CONTENT "${text}\n")
  endif()
endfunction()
