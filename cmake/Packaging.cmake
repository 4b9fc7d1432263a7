# `cmake --install` puts runnable programs under the prefix, in two parts that CPack makes into two
# Debian packages:
#   game      (package tetrad): the game and the arena in games/ as Debian puts games, the assets
#             in share/tetrad (found from the binary as ../share/tetrad), the desktop entry, the
#             icon, manual pages in section 6, shell completion
#   services  (package tetrad-services): the backend in bin/, its systemd unit, its manual page
# Each package has its copyright file and changelog in share/doc/PACKAGE. The trainer is a
# developer's tool run from the build tree: installed only as the part "training", never packaged.
include(GNUInstallDirs)

set(TETRAD_MAINTAINER "Tetrad developers <maintainers@users.noreply.c-seed-5aa1a73a.example>"
  CACHE STRING "Maintainer of the Debian packages, \"Name <address>\"")
# The project has no web site yet: empty leaves the packages without a Homepage field.
set(TETRAD_HOMEPAGE "" CACHE STRING "The project's web address, for the packages' Homepage field")
set(TETRAD_GAMES_BINDIR games CACHE STRING "Where the game and the arena are installed, under the prefix")

install(TARGETS tetrad tetrad-arena RUNTIME DESTINATION ${TETRAD_GAMES_BINDIR} COMPONENT game)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/assets/" DESTINATION ${CMAKE_INSTALL_DATADIR}/tetrad
  COMPONENT game)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/org.tetrad.Tetrad.desktop"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/org.tetrad.Tetrad.svg"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT game)
if(TARGET tetrad-train)
  install(TARGETS tetrad-train RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT training
    EXCLUDE_FROM_ALL)
endif()

# Manual pages from each program's --help and --version (help2man), and bash completion of their
# options from the same --help (bash-completion's _longopt). Built with the programs when help2man
# is installed (scripts/setup's test set has it); the packages need them.
find_program(TETRAD_HELP2MAN help2man)
set(_man_dir "${CMAKE_BINARY_DIR}/man")
set(_pages)
function(tetrad_man_page target section summary)
  set(_page "${_man_dir}/${target}.${section}.gz")
  add_custom_command(OUTPUT "${_page}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_man_dir}"
    COMMAND "${TETRAD_HELP2MAN}" --no-info --no-discard-stderr --section=${section}
      "--name=${summary}" "--output=${_man_dir}/${target}.${section}" "$<TARGET_FILE:${target}>"
    COMMAND gzip -9nf "${_man_dir}/${target}.${section}"
    DEPENDS ${target}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  set(_pages ${_pages} "${_page}" PARENT_SCOPE)
endfunction()
if(TETRAD_HELP2MAN)
  tetrad_man_page(tetrad 6 "board game: take the four corners of a square")
  tetrad_man_page(tetrad-arena 6 "computer players of Tetrad against each other")
  tetrad_man_page(tetrad-services 1 "online backend of Tetrad: sign-in, lobbies, relay")
  if(TARGET tetrad-train)
    tetrad_man_page(tetrad-train 1 "trains Tetrad's move policy")
  endif()
  add_custom_target(tetrad_man_pages ALL DEPENDS ${_pages})
  install(FILES "${_man_dir}/tetrad.6.gz" "${_man_dir}/tetrad-arena.6.gz"
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT game)
  install(FILES "${_man_dir}/tetrad-services.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT services)
  if(TARGET tetrad-train)
    install(FILES "${_man_dir}/tetrad-train.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT training EXCLUDE_FROM_ALL)
  endif()
endif()
set(_completions "${CMAKE_SOURCE_DIR}/packaging/bash-completion")
foreach(_program tetrad tetrad-arena)
  install(FILES "${_completions}" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME ${_program} COMPONENT game)
endforeach()
install(FILES "${_completions}" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME tetrad-services COMPONENT services)

# share/doc/PACKAGE: the copyright file, and the changelog compressed as Debian wants it (gzip -9n,
# so the same changelog gives the same bytes).
set(_changelog_gz "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(OUTPUT "${_changelog_gz}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/packaging"
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh "${CMAKE_SOURCE_DIR}/packaging/changelog"
    "${_changelog_gz}"
  DEPENDS "${CMAKE_SOURCE_DIR}/packaging/changelog"
  VERBATIM)
add_custom_target(tetrad_changelog ALL DEPENDS "${_changelog_gz}")
foreach(_part game:tetrad services:tetrad-services)
  string(REPLACE ":" ";" _part "${_part}")
  list(GET _part 0 _component)
  list(GET _part 1 _package)
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" "${_changelog_gz}"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tetrad)
set(CPACK_PACKAGE_VENDOR "Tetrad")
set(CPACK_PACKAGE_CONTACT "${TETRAD_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game services)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(TETRAD_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TETRAD_HOMEPAGE}")
endif()
# Libraries from what each package's binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME tetrad)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
# The CJK font the texts are drawn with; xdg-open for the review button's store page.
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-wqy-microhei")
set(CPACK_DEBIAN_GAME_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_GAME_PACKAGE_SUGGESTS "tetrad-services")
set(CPACK_COMPONENT_GAME_DESCRIPTION "square board game: take the four corners of a square
Black and white place stones in turn on an 11 x 11 board; a side wins by
holding the four corners of an axis-aligned square. Play against the
computer, against a second person on the same device, or online through
a tetrad-services backend. The arena plays computer players against each
other.")

set(CPACK_DEBIAN_SERVICES_PACKAGE_NAME tetrad-services)
set(CPACK_DEBIAN_SERVICES_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVICES_DESCRIPTION "online backend of the Tetrad board game
Anonymous sign-in, lobbies and relay allocations for Tetrad's online play,
over HTTP/1.1 and JSON, on SQLite for one node or on Redis for several,
with the relay that carries the games. Comes with a systemd unit.")
include(CPack)
