set (KORVANEL_AREA_SOURCES KorvanelProcessor.cpp KickDetector.cpp ProcessorTelemetry.cpp PluginStateBlock.cpp StandaloneApplication.cpp MediaSlots.cpp
    MediaLoader.cpp MediaSearch.cpp PageSettingsStore.cpp JobPool.cpp)
list (APPEND KORVANEL_AREA_SOURCES FilePlayer.cpp)

# The version check: the request, the check itself and the check of addresses
# that settings name.
list (APPEND KORVANEL_AREA_SOURCES BoundedHttpGet.cpp VersionCheck.cpp WebAddress.cpp)

# The base address of the version endpoint (the path is fixed); the
# environment variable of the same name overrides it at run time.
set (KORVANEL_VERSION_BASE_URL "https://www.korvanel.com" CACHE STRING "Base address of the version endpoint")
set_source_files_properties ("${CMAKE_CURRENT_LIST_DIR}/VersionCheck.cpp"
    PROPERTIES COMPILE_DEFINITIONS "KORVANEL_VERSION_BASE_URL=\"${KORVANEL_VERSION_BASE_URL}\"")
