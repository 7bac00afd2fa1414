# The application bundle: the program in Contents/MacOS, its catalogs, desktop copy and
# icon in Contents/Resources, where the data-directory lookup looks first.
# Not built on the machines this is developed on: checked against Apple's documentation only.
set(_here ${CMAKE_CURRENT_SOURCE_DIR}/macos)
set(_out ${CMAKE_CURRENT_BINARY_DIR})

configure_file(${_here}/Info.plist.in ${_out}/Info.plist @ONLY)
set_target_properties(vantorel-receiver PROPERTIES
  MACOSX_BUNDLE ON
  MACOSX_BUNDLE_INFO_PLIST ${_out}/Info.plist)

# The icon set that iconutil turns into AppIcon.icns: each size once and at double size.
find_program(VANTOREL_ICONUTIL iconutil REQUIRED)
set(_iconset ${_out}/AppIcon.iconset)
set(_iconset_commands)
foreach(size 16 32 128 256 512)
  math(EXPR _double "${size} * 2")
  list(APPEND _iconset_commands
    COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/${size}x${size}/apps/${VANTOREL_APP_ID}.png
      ${_iconset}/icon_${size}x${size}.png
    COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/${_double}x${_double}/apps/${VANTOREL_APP_ID}.png
      ${_iconset}/icon_${size}x${size}@2x.png)
endforeach()
add_custom_command(
  OUTPUT ${_out}/AppIcon.icns
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_iconset}
  ${_iconset_commands}
  COMMAND ${VANTOREL_ICONUTIL} -c icns -o ${_out}/AppIcon.icns ${_iconset}
  DEPENDS ${_icon_files}
  VERBATIM)

# The build's bundle gets the data too, so that it runs where it was built.
set(_resources $<TARGET_BUNDLE_CONTENT_DIR:vantorel-receiver>/Resources)
add_custom_target(vantorel_bundle_resources ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_resources}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VANTOREL_DATA_DIR}/locales ${_resources}/locales
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_resources}/locales/CMakeFiles ${_resources}/locales/cmake_install.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${VANTOREL_DATA_DIR}/desktop-copy.json ${_out}/AppIcon.icns ${_resources}
  DEPENDS ${_out}/AppIcon.icns
  VERBATIM)
add_dependencies(vantorel_bundle_resources vantorel-receiver vantorel_data)

install(TARGETS vantorel-receiver BUNDLE DESTINATION .)
# Only the installed bundle is "frozen".
install(FILES ${VANTOREL_PACKAGED_MARKER} DESTINATION vantorel-receiver.app/Contents/Resources)
# Qt's frameworks and plugins into the bundle (macdeployqt).
qt_generate_deploy_app_script(TARGET vantorel-receiver OUTPUT_SCRIPT _deploy NO_UNSUPPORTED_PLATFORM_ERROR)
install(SCRIPT ${_deploy})
