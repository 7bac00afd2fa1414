# cpack -G NSIS: an installer into Program Files with a Start-menu entry and an
# uninstaller registered with Windows. The program lies at the top of the installation
# folder, beside its console twin (vantorel-receiver.com) and its data. Uninstalling
# leaves each user's state (%LOCALAPPDATA%\Vantorel Receiver) alone.
set(CPACK_GENERATOR NSIS)
# Our own installer script (nsis/NSIS.template.in) instead of CPack's.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/nsis)
include(${CMAKE_CURRENT_LIST_DIR}/installer_texts.cmake)
set(CPACK_NSIS_VANTOREL_TEXTS ${CMAKE_CURRENT_BINARY_DIR}/installer-texts.nsh)
vantorel_installer_texts(${CPACK_NSIS_VANTOREL_TEXTS})
set(CPACK_NSIS_PACKAGE_NAME ${VANTOREL_DISPLAY_NAME})
set(CPACK_NSIS_DISPLAY_NAME ${VANTOREL_DISPLAY_NAME})
set(CPACK_NSIS_MUI_ICON ${VANTOREL_ICO})
set(CPACK_NSIS_MUI_UNIICON ${VANTOREL_ICO})
set(CPACK_NSIS_INSTALLED_ICON_NAME vantorel-receiver.exe)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES vantorel-receiver ${VANTOREL_DISPLAY_NAME})
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${VANTOREL_DISPLAY_NAME})
# A 64-bit installer for a 64-bit program: makensis makes a 32-bit one by default, which
# installs under "Program Files (x86)" and the 32-bit registry view (and does not run
# at all where Windows has no 32-bit layer).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_FILE_NAME "vantorel-receiver-${PROJECT_VERSION}-windows-x64")
