# The editor window, the page's commands and the telemetry timer.
set (KORVANEL_AREA_SOURCES KorvanelEditor.cpp EditorCommandHandler.cpp EditorTelemetry.cpp)

# The web view (its pipes to the helper program and the reaper that ends
# helpers), the page's bridge and the resource provider.
list (APPEND KORVANEL_AREA_SOURCES WebBrowserComponent.cpp WebViewConnection.cpp HelperReaper.cpp LocalBrowser.cpp
                                   BridgeScript.cpp ResourceProvider.cpp)

# Spectrum analysis, the restore handshake and the default-browser opener.
list (APPEND KORVANEL_AREA_SOURCES EditorSpectrum.cpp EditorRestoreHandshake.cpp DefaultBrowserLauncher.cpp)

# The social-media profile page that the page's link opens; the environment
# variable of the same name overrides it at run time.
set (KORVANEL_PROFILE_URL "https://www.instagram.com/korvanel.visuals/" CACHE STRING "Profile page opened by the page's link")
set_source_files_properties ("${CMAKE_CURRENT_LIST_DIR}/DefaultBrowserLauncher.cpp"
    PROPERTIES COMPILE_DEFINITIONS "KORVANEL_PROFILE_URL=\"${KORVANEL_PROFILE_URL}\"")

# File dialogs, the encoder's location and the export and player commands.
list (APPEND KORVANEL_AREA_SOURCES FileDialogs.cpp ExportCommands.cpp)

# Files dragged onto the window from other programs.
list (APPEND KORVANEL_AREA_SOURCES FileDrops.cpp)

# Preset files: saving and loading through the dialogs.
list (APPEND KORVANEL_AREA_SOURCES PresetFiles.cpp)

# The test command's build answers file dialogs from a file named in the
# environment and serves the page with a test script that drives it as a user
# does (end-to-end runs of the real program); other builds leave both out.
option (KORVANEL_TEST_HOOKS "Let end-to-end tests answer the file dialogs and drive the page" OFF)
list (APPEND KORVANEL_AREA_SOURCES TestDialogAnswers.cpp TestPageScript.cpp)
if (KORVANEL_TEST_HOOKS)
    set_source_files_properties ("${CMAKE_CURRENT_LIST_DIR}/TestDialogAnswers.cpp" "${CMAKE_CURRENT_LIST_DIR}/TestPageScript.cpp"
        PROPERTIES COMPILE_DEFINITIONS "KORVANEL_TEST_HOOKS=1")
endif ()
