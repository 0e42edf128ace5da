set (KORVANEL_AREA_SOURCES KorvanelEditor.cpp EditorCommandHandler.cpp EditorTelemetry.cpp)
list (APPEND KORVANEL_AREA_SOURCES FileDialogs.cpp ExportCommands.cpp)
