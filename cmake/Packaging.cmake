# `cmake --install` puts a runnable game under the prefix: the binary in bin/, its assets in
# share/tetrad (found from the binary as ../share/tetrad), the desktop entry and the icon.
# CPack makes a .deb of the same files.
include(GNUInstallDirs)

install(TARGETS tetrad RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY "${CMAKE_SOURCE_DIR}/assets/" DESTINATION ${CMAKE_INSTALL_DATADIR}/tetrad)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/org.tetrad.Tetrad.desktop"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/org.tetrad.Tetrad.svg"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tetrad)
set(CPACK_PACKAGE_VENDOR "Tetrad")
set(CPACK_PACKAGE_CONTACT "Tetrad developers <dev@tetrad.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Square board game: take the four corners of a square")
set(CPACK_PACKAGE_DESCRIPTION "Black and white place stones in turn on an 11 x 11 board; a side \
wins by holding the four corners of an axis-aligned square. Play against the computer or a second \
person on the same device.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tetrad.example")
# Libraries from what the binary links (dpkg-shlibdeps); the CJK font the texts are drawn with;
# xdg-open for the review button's store page.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
