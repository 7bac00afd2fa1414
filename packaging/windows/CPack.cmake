# cpack -G NSIS: an installer into Program Files with a Start-menu entry and an
# uninstaller. The program lies at the top of the installation folder, beside its data.
set(CPACK_GENERATOR NSIS)
set(CPACK_NSIS_PACKAGE_NAME ${VANTOREL_DISPLAY_NAME})
set(CPACK_NSIS_DISPLAY_NAME ${VANTOREL_DISPLAY_NAME})
set(CPACK_NSIS_MUI_ICON ${VANTOREL_ICO})
set(CPACK_NSIS_MUI_UNIICON ${VANTOREL_ICO})
set(CPACK_NSIS_INSTALLED_ICON_NAME vantorel-receiver.exe)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES vantorel-receiver ${VANTOREL_DISPLAY_NAME})
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_PACKAGE_FILE_NAME "vantorel-receiver-${PROJECT_VERSION}-windows-x64")
