# The FHS layout: the program in bin/, its data in share/vantorel-receiver/, and the
# desktop's files (menu entry, icons, software-centre record, manual page) where the
# freedesktop and Debian conventions look for them.
set(_here ${CMAKE_CURRENT_SOURCE_DIR}/linux)
set(_out ${CMAKE_CURRENT_BINARY_DIR})
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/vantorel-receiver)

install(TARGETS vantorel-receiver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The build's locales folder is CMake's own too: only the catalogs go.
install(DIRECTORY ${VANTOREL_DATA_DIR}/locales DESTINATION ${VANTOREL_INSTALL_DATADIR}
  FILES_MATCHING PATTERN "receiver.mo" PATTERN "CMakeFiles" EXCLUDE)
install(FILES ${VANTOREL_DATA_DIR}/desktop-copy.json ${VANTOREL_PACKAGED_MARKER}
  DESTINATION ${VANTOREL_INSTALL_DATADIR})

# The menu entry and the metainfo take their texts in every language from one table.
set(_desktop ${_out}/${VANTOREL_APP_ID}.desktop)
set(_metainfo ${_out}/${VANTOREL_APP_ID}.metainfo.xml)
string(REPLACE ";" "," _language_list "${VANTOREL_LANGUAGES}")
add_custom_command(
  OUTPUT ${_desktop} ${_metainfo}
  COMMAND ${CMAKE_COMMAND} -DTABLE=${VANTOREL_DESKTOP_TEXTS} -DLANGUAGES=${_language_list}
    -DDESKTOP_IN=${_here}/receiver.desktop.in -DDESKTOP_OUT=${_desktop}
    -DMETAINFO_IN=${_here}/receiver.metainfo.xml.in -DMETAINFO_OUT=${_metainfo}
    -DVANTOREL_APP_ID=${VANTOREL_APP_ID} -DPROJECT_VERSION=${PROJECT_VERSION}
    -P ${_here}/desktop_texts.cmake
  DEPENDS ${VANTOREL_DESKTOP_TEXTS} ${_here}/receiver.desktop.in ${_here}/receiver.metainfo.xml.in
    ${_here}/desktop_texts.cmake
  COMMENT "Writing the menu entry and the metainfo in every language"
  VERBATIM)
add_custom_target(vantorel_desktop_files ALL DEPENDS ${_desktop} ${_metainfo})
install(FILES ${_desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Debian wants manual pages and changelogs compressed with gzip -9n (no name, no time).
find_program(VANTOREL_GZIP gzip REQUIRED)
set(_compressed)
foreach(_source vantorel-receiver.1 changelog)
  configure_file(${_here}/${_source} ${_out}/${_source} @ONLY)
  add_custom_command(
    OUTPUT ${_out}/gz/${_source}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${_out}/${_source} ${_out}/gz/${_source}
    COMMAND ${VANTOREL_GZIP} -9nf ${_out}/gz/${_source}
    DEPENDS ${_out}/${_source}
    VERBATIM)
  list(APPEND _compressed ${_out}/gz/${_source}.gz)
endforeach()
add_custom_target(vantorel_compressed_docs ALL DEPENDS ${_compressed})
install(FILES ${_out}/gz/vantorel-receiver.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_out}/gz/changelog.gz ${_here}/copyright DESTINATION ${_doc})

# Debian's own tools strip the compilers' .comment notes as well; CPack's strip leaves them.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vantorel-receiver\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
