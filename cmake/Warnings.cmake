# Warnings on everywhere; -Werror unless switched off for local experiments.
add_compile_options(-Wall -Wextra -Wshadow=local -Wnon-virtual-dtor)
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
