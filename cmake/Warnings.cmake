# Warnings as errors for our own targets only; third-party headers come in as SYSTEM.
function(tetrad_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Werror)
  # GCC 12 reports -Wrestrict inside libstdc++'s string concatenation at -O2/-O3 (a known false
  # positive), which would fail every optimised build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# One library per source folder: every .cpp in DIR, headers found as "folder/File.h" from src/.
# A folder with no sources yet still gives a (empty) library, so the tree builds while it grows.
function(tetrad_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT _srcs)
    set(_srcs "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${_srcs}" "// no sources yet\n")
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  tetrad_warnings(${name})
endfunction()
