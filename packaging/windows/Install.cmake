# Windows: the program with its manifest, version resource and icon; its data beside it
# in the installation folder, as in the build tree.
# Cross-built with mingw-w64 and installed under Wine here; a native (MSVC, vcpkg)
# build has not been tried.
set(_here ${CMAKE_CURRENT_SOURCE_DIR}/windows)
set(_out ${CMAKE_CURRENT_BINARY_DIR})

set(VANTOREL_VERSION_QUAD ${PROJECT_VERSION}.0)
string(REPLACE "." "," VANTOREL_VERSION_COMMAS ${VANTOREL_VERSION_QUAD})
configure_file(${_here}/vantorel-receiver.manifest ${_out}/vantorel-receiver.manifest @ONLY)
set(VANTOREL_MANIFEST ${_out}/vantorel-receiver.manifest)
# The program and, where there is one, its console twin (vantorel-receiver.com).
set(_programs vantorel-receiver)
if(TARGET vantorel-receiver-console)
  list(APPEND _programs vantorel-receiver-console)
endif()
foreach(_program IN LISTS _programs)
  # Each file's resource names that file (Explorer's "Original filename").
  get_target_property(_suffix ${_program} SUFFIX)
  if(NOT _suffix)
    set(_suffix .exe)
  endif()
  set(VANTOREL_ORIGINAL_FILENAME vantorel-receiver${_suffix})
  set(VANTOREL_FILE_DESCRIPTION "${VANTOREL_DISPLAY_NAME}")
  if(_suffix STREQUAL ".com")
    set(VANTOREL_FILE_DESCRIPTION "${VANTOREL_DISPLAY_NAME} (console program)")
  endif()
  configure_file(${_here}/version.rc.in ${_out}/version-${_program}.rc @ONLY)
  target_sources(${_program} PRIVATE ${_out}/version-${_program}.rc)
  # The resource compiler reads the icon that the build draws.
  set_source_files_properties(${_out}/version-${_program}.rc TARGET_DIRECTORY ${_program}
    PROPERTIES OBJECT_DEPENDS "${VANTOREL_ICO};${VANTOREL_MANIFEST}")
  add_dependencies(${_program} vantorel_icons)
  if(MSVC)
    # The manifest comes from the resource file; the linker must not add its own.
    target_link_options(${_program} PRIVATE /MANIFEST:NO)
  endif()
endforeach()

# The libraries the program loads (OpenSSL, SQLite, Boost from vcpkg, which copies
# them beside the program in the build) go beside it; the system's own stay out. The
# cross build links everything but the system's DLLs statically, and CMake cannot read
# a foreign program's imports anyway.
if(CMAKE_CROSSCOMPILING)
  install(TARGETS ${_programs} RUNTIME DESTINATION .)
else()
  install(TARGETS ${_programs}
    RUNTIME_DEPENDENCIES
      PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
      POST_EXCLUDE_REGEXES ".*[Ss][Yy][Ss][Tt][Ee][Mm]32/.*"
      DIRECTORIES ${VANTOREL_DATA_DIR}
    RUNTIME DESTINATION .)
endif()
install(DIRECTORY ${VANTOREL_DATA_DIR}/locales DESTINATION .
  FILES_MATCHING PATTERN "receiver.mo" PATTERN "CMakeFiles" EXCLUDE)
install(FILES ${VANTOREL_DATA_DIR}/desktop-copy.json ${VANTOREL_PACKAGED_MARKER} DESTINATION .)
# The toolkit's own texts in the languages the program speaks (locales/CMakeLists.txt).
install(DIRECTORY ${VANTOREL_DATA_DIR}/translations DESTINATION . FILES_MATCHING PATTERN "qtbase_*.qm")
# Qt's libraries and plugins (windeployqt); a static Qt is inside the program already.
get_target_property(_qt_core_type Qt6::Core TYPE)
if(NOT _qt_core_type STREQUAL "STATIC_LIBRARY")
  # Qt 6.4 names the script through FILENAME_VARIABLE, later versions through OUTPUT_SCRIPT.
  if(Qt6_VERSION VERSION_LESS 6.5)
    qt_generate_deploy_app_script(TARGET vantorel-receiver FILENAME_VARIABLE _deploy NO_UNSUPPORTED_PLATFORM_ERROR)
  else()
    qt_generate_deploy_app_script(TARGET vantorel-receiver OUTPUT_SCRIPT _deploy NO_UNSUPPORTED_PLATFORM_ERROR)
  endif()
  install(SCRIPT ${_deploy})
endif()
