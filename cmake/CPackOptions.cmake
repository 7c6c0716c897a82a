# Per-generator package names: the ZIP and the installer side by side.
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
    # The uninstaller removes every user's nightly task before the programs go (a task left behind would
    # start a missing program every night); the script travels inside the uninstaller itself.
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  InitPluginsDir
  File \"/oname=$PLUGINSDIR\\remove-nightly-tasks.ps1\" \"${CMAKE_CURRENT_LIST_DIR}/remove-nightly-tasks.ps1\"
  nsExec::ExecToLog '\"$SYSDIR\\WindowsPowerShell\\v1.0\\powershell.exe\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File \"$PLUGINSDIR\\remove-nightly-tasks.ps1\"'
  Pop $0
")
endif()
