# cpack -G DEB: /usr prefix, the libraries' packages found from the binary itself.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its display plugin (xcb) at run time, so the binary does not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The toolkit's own texts in the user's language; without them its menus are English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The extended description; CPack puts the summary first and indents every line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vantorel Receiver lets a phone act as a scanner for this computer. It
shows a pairing QR code; once the phone app has scanned it, every text
the phone scans is typed into the application that has the keyboard
focus, followed by Enter or Tab if wished. Each scan is typed at most
once, even across reconnects and restarts. Scanned texts are never
stored: the receiver keeps only a digest of each event.

Typing needs an X11 session (or an X11 application focused under
XWayland). The receiver can also run headless, printing the pairing
URI, and can write a diagnostics report on the installation.")
