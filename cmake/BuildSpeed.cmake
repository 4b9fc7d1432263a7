# How the tree builds fast: the linker, and the sources that stay out of unity batches.

# mold links the many test programs in a fraction of ld.bfd's time; without it, the default linker.
if(NOT EMSCRIPTEN)
  option(TETRAD_MOLD "Link with mold where it is installed" ON)
  find_program(TETRAD_MOLD_PROGRAM NAMES ld.mold)
  if(TETRAD_MOLD AND TETRAD_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# Sources whose file-local names (anonymous namespaces, macros, statics) clash with a neighbour's
# once joined into one unity file, or that GCC warns about when they are not the main file: each is
# compiled alone in a unity build (CMAKE_UNITY_BUILD, set by the optimised presets).
function(tetrad_unity_alone dir)
  list(TRANSFORM ARGN PREPEND "${CMAKE_SOURCE_DIR}/${dir}/")
  set_source_files_properties(${ARGN} DIRECTORY "${CMAKE_SOURCE_DIR}/${dir}"
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
