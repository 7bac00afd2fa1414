# The installer's own texts in the program's ten languages, taken from the message
# catalogs (locales/*.po) as NSIS language strings.
set(_vantorel_installer_languages
  en ENGLISH de GERMAN es SPANISH fr FRENCH pt-BR PORTUGUESEBR it ITALIAN nl DUTCH pl POLISH ru RUSSIAN tr TURKISH)
# Message ID and the name the installer script uses for it.
set(_vantorel_installer_messages T1101 STILL_RUNNING T1102 ALREADY_INSTALLED T1103 OLD_VERSION_STAYS)

function(vantorel_installer_texts output)
  set(_nsh "; Written by packaging/windows/installer_texts.cmake from locales/*.po.\n")
  set(_languages ${_vantorel_installer_languages})
  while(_languages)
    list(POP_FRONT _languages _code _language)
    set(_po ${PROJECT_SOURCE_DIR}/locales/${_code}.po)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_po})
    file(READ ${_po} _catalog)
    set(_messages ${_vantorel_installer_messages})
    while(_messages)
      list(POP_FRONT _messages _id _name)
      if(NOT _catalog MATCHES "msgid \"${_id}\"\nmsgstr \"([^\n]*)\"\n")
        message(FATAL_ERROR "${_po} has no one-line text for ${_id}, which the installer shows")
      endif()
      set(_text "${CMAKE_MATCH_1}")
      # From the catalog's escapes to the script's: $ is the script's own sign.
      string(REPLACE "$" "$$" _text "${_text}")
      string(REPLACE "\\\"" "$\\\"" _text "${_text}")
      string(REPLACE "\\n" "$\\r$\\n" _text "${_text}")
      string(REPLACE "\\\\" "\\" _text "${_text}")
      # {old}: the installed version, which the script holds in $R8; {new}: this one.
      string(REPLACE "{old}" "$R8" _text "${_text}")
      string(REPLACE "{new}" "\${VERSION}" _text "${_text}")
      string(APPEND _nsh "LangString ${_name} \${LANG_${_language}} \"${_text}\"\n")
    endwhile()
  endwhile()
  file(CONFIGURE OUTPUT ${output} CONTENT "${_nsh}" @ONLY)
endfunction()
