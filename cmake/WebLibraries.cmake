# The libraries of the web build, built for wasm by scripts/setup-web into TETRAD_WEB_PREFIX, as
# the same target names the desktop build gets from its find_package and pkg-config calls.
set(TETRAD_WEB_PREFIX "" CACHE PATH "Folder of the wasm libraries (scripts/setup-web --prefix)")
if(NOT TETRAD_WEB_PREFIX OR NOT EXISTS "${TETRAD_WEB_PREFIX}/.complete")
  message(FATAL_ERROR "the web build needs its libraries: run scripts/setup-web and pass "
    "TETRAD_WEB_PREFIX=$(scripts/setup-web --prefix) (scripts/build-web does both)")
endif()

function(tetrad_web_archive target file)
  if(NOT EXISTS "${TETRAD_WEB_PREFIX}/lib/${file}")
    message(FATAL_ERROR "${TETRAD_WEB_PREFIX}/lib/${file} is missing: run scripts/setup-web")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${TETRAD_WEB_PREFIX}/lib/${file}")
endfunction()

tetrad_web_archive(tetrad_web_z libz.a)
tetrad_web_archive(tetrad_web_png libpng16.a)
tetrad_web_archive(tetrad_web_freetype libfreetype.a)
tetrad_web_archive(tetrad_web_sdl2 libSDL2.a)
tetrad_web_archive(tetrad_web_sdl2_ttf libSDL2_ttf.a)
tetrad_web_archive(tetrad_web_sdl2_image libSDL2_image.a)
tetrad_web_archive(tetrad_web_sqlite3 libsqlite3.a)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${TETRAD_WEB_PREFIX}/include")

add_library(SQLite::SQLite3 INTERFACE IMPORTED GLOBAL)
target_include_directories(SQLite::SQLite3 SYSTEM INTERFACE "${TETRAD_WEB_PREFIX}/include")
target_link_libraries(SQLite::SQLite3 INTERFACE tetrad_web_sqlite3)

# Our SDL2 headers come before the SDL 1 headers emscripten's own system folder holds.
add_library(PkgConfig::SDL2 INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::SDL2 SYSTEM BEFORE INTERFACE "${TETRAD_WEB_PREFIX}/include/SDL2"
  "${TETRAD_WEB_PREFIX}/include")
target_link_libraries(PkgConfig::SDL2 INTERFACE tetrad_web_sdl2_image tetrad_web_sdl2_ttf
  tetrad_web_freetype tetrad_web_png tetrad_web_z tetrad_web_sdl2)
