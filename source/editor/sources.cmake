set (KORVANEL_AREA_SOURCES KorvanelEditor.cpp EditorCommandHandler.cpp EditorTelemetry.cpp
     WebBrowserComponent.cpp LocalBrowser.cpp BridgeScript.cpp ResourceProvider.cpp)
