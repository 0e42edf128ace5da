set (KORVANEL_AREA_SOURCES KorvanelProcessor.cpp KickDetector.cpp ProcessorTelemetry.cpp PluginStateBlock.cpp StandaloneApplication.cpp MediaSlots.cpp
    MediaLoader.cpp MediaSearch.cpp PageSettingsStore.cpp JobPool.cpp)
list (APPEND KORVANEL_AREA_SOURCES FilePlayer.cpp)
