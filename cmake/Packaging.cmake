# The Debian package: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME quirella)
set(CPACK_PACKAGE_VENDOR "Quirella")
set(CPACK_PACKAGE_CONTACT "Quirella <info@quirella.it>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "schedario dei clienti per la piccola impresa")
set(CPACK_PACKAGE_DESCRIPTION "Una scheda per cliente con indirizzo, telefoni, categorie, note e
appuntamenti; elenco con ricerca e ordinamento; elenchi ed etichette stampati
con un editor dei modelli; lettere da modelli con LibreOffice Writer.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${QUIRELLA_WEB_ADDRESS})
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so shlibdeps cannot see them: the SVG pictures' plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
# The documents are written in Writer; the manual and the web address open through xdg-open;
# the toolkit's own dialogs speak Italian with its translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-writer, xdg-utils, xdg-user-dirs, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libreoffice-l10n-it")
set(CPACK_GENERATOR DEB)
include(CPack)
