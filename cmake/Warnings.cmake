# Warnings on everywhere. They are errors only where MFP_WERROR is on (the
# presets CI builds): a user's build with another compiler or build type
# reports new warnings and still succeeds.
add_compile_options(-Wall -Wextra -Wnon-virtual-dtor)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wshadow=local)
  # GCC 12 reports overlapping copies inside std::string that cannot happen
  # (its bug 105329) at -O3, in every file that appends strings.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-restrict)
  endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The C exports return handles, which are 4-byte C++ structs
  # (platform/kernel/wintypes.h) passed and returned exactly as a 32-bit integer.
  add_compile_options(-Wno-return-type-c-linkage)
endif()
if(MFP_WERROR)
  add_compile_options(-Werror)
endif()
# Results of the image and colour libraries are defined to the bit: never
# contract a*b+c into a fused multiply-add, never relax IEEE rules.
add_compile_options(-fno-fast-math)

if(MFP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The image and colour libraries call this on their targets.
function(mfp_exact_float target)
  target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()
