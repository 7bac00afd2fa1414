# cpack -G DragNDrop: a disk image holding the bundle and a link to /Applications.
set(CPACK_GENERATOR DragNDrop)
set(CPACK_DMG_VOLUME_NAME ${VANTOREL_DISPLAY_NAME})
set(CPACK_DMG_FORMAT UDZO)
string(REPLACE ";" "-" _architectures "${CMAKE_OSX_ARCHITECTURES}")
set(CPACK_PACKAGE_FILE_NAME "vantorel-receiver-${PROJECT_VERSION}-macos-${_architectures}")
