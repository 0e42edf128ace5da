set (KORVANEL_AREA_SOURCES KorvanelEditor.cpp EditorCommandHandler.cpp EditorTelemetry.cpp)
