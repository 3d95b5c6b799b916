# A deliverable is a real ELF shared object or program that is installed in
# the machine root under its Windows file name. Partners find each other at
# run time with LoadLibrary/GetProcAddress, so nothing links another
# deliverable; each links only the platform layer and its per-module state.
#
#   mfp_deliverable(<target>
#     KIND SHARED|PROGRAM
#     FILE <windows file name>
#     FOLDERS <folder>...        where mfp setup installs it: system, model,
#                                driver2, windows, twain, ...
#     SOURCES <file>...
#     LIBS <target>...
#     [VERSION <a.b.c.d>])         its FileVersion (1.0.0.1 by default)
#
# Each carries a version block (platform/kernel/version_resource.h) that
# GetFileVersionInfoA reads.
set_property(GLOBAL PROPERTY MFP_MANIFEST_LINES "")

# Shared libraries of the system resolve every symbol at link time, so a
# missing one fails the build rather than the load. Not where clang
# instruments them (fuzz or sanitizer builds): its sanitizer runtime is part
# of each program, not of the libraries.
if(MFP_FUZZ OR (MFP_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  set(MFP_NO_UNDEFINED "")
else()
  set(MFP_NO_UNDEFINED -Wl,--no-undefined)
endif()

function(mfp_deliverable target)
  cmake_parse_arguments(D "" "KIND;FILE;VERSION" "FOLDERS;SOURCES;LIBS" ${ARGN})
  if(NOT D_VERSION)
    set(D_VERSION "1.0.0.1")
  endif()
  set(version_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.cpp)
  file(GENERATE OUTPUT ${version_source}
       CONTENT "#include \"platform/kernel/version_resource.h\"\nMFP_VERSION_RESOURCE(\"${D_FILE}\", \"${D_VERSION}\");\n")
  list(APPEND D_SOURCES ${version_source})
  if(D_KIND STREQUAL "SHARED")
    add_library(${target} SHARED ${D_SOURCES})
  elseif(D_KIND STREQUAL "PROGRAM")
    add_executable(${target} ${D_SOURCES})
  else()
    message(FATAL_ERROR "mfp_deliverable(${target}): KIND must be SHARED or PROGRAM")
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${D_FILE}" PREFIX "" SUFFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE platform platform_module ${D_LIBS})
  if(D_KIND STREQUAL "SHARED")
    target_link_options(${target} PRIVATE ${MFP_NO_UNDEFINED})
  endif()
  foreach(folder IN LISTS D_FOLDERS)
    set_property(GLOBAL APPEND PROPERTY MFP_MANIFEST_LINES
      "${folder}\t${D_FILE}\t$<TARGET_FILE:${target}>")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY MFP_DELIVERABLES ${target})
endfunction()

# bin/deliverables.txt: one line per installed file (folder, Windows name,
# built file), read by mfp setup.
function(mfp_write_manifest)
  get_property(lines GLOBAL PROPERTY MFP_MANIFEST_LINES)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bin/deliverables.txt CONTENT "${text}\n")
endfunction()

# Product code spends much of its compile time parsing the same standard
# headers. Two remedies, applied to every target outside tests/, bench/ and
# fuzz/ folders (mfp_product_builds):
# - MFP_PRODUCT_PCH, in clang builds: every target of three or more C++ files
#   gets a precompiled header of them (one per target, as the targets'
#   options differ). Files with options of their own (the vector kernels' -m
#   flags) compile without it. Not with gcc 12: it loses the system header
#   mark of locations read from a precompiled header, so its -Warray-bounds
#   and -Wstringop-* false positives inside libstdc++'s string code surface
#   as errors; and its precompiled headers load slower than it parses them.
# - MFP_UNITY_BUILD: the targets compile as unity builds, up to 16 of a
#   target's files in one translation unit (files with options of their own
#   compile alone). File-local names are therefore unique within a target.
#   A build that is not one (the sanitizer build) proves that every file
#   still compiles alone.
option(MFP_PRODUCT_PCH "Precompile the standard headers for product targets (clang)" ON)
option(MFP_UNITY_BUILD "Compile product targets as unity builds" OFF)
set(MFP_PRODUCT_PCH_HEADERS
  <algorithm> <array> <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <string>
  <string_view> <vector>)

function(mfp_product_builds dir)
  set(pch OFF)
  if(MFP_PRODUCT_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(pch ON)
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(SHARED_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(MFP_UNITY_BUILD)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
    if(NOT pch)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(source_dir ${t} SOURCE_DIR)
    set(plain 0)
    set(own "")
    foreach(src IN LISTS sources)
      if(NOT src MATCHES "\\.cpp$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${src})
        set(src ${source_dir}/${src})
      endif()
      get_source_file_property(options ${src} DIRECTORY ${dir} COMPILE_OPTIONS)
      if(options)
        list(APPEND own ${src})
      else()
        math(EXPR plain "${plain} + 1")
      endif()
    endforeach()
    if(plain GREATER_EQUAL 3)
      target_precompile_headers(${t} PRIVATE ${MFP_PRODUCT_PCH_HEADERS})
      if(own)
        set_source_files_properties(${own} DIRECTORY ${dir} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    get_filename_component(leaf ${sub} NAME)
    if(NOT leaf MATCHES "^(tests|bench|fuzz)$")
      mfp_product_builds(${sub})
    endif()
  endforeach()
endfunction()
