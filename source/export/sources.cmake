set (KORVANEL_AREA_SOURCES
    VideoExporter.cpp
    VideoExporterSegments.cpp
    EncoderArguments.cpp
    EncoderProcess.cpp
    ChildProcessSpawn.cpp
    PrivateFolder.cpp
    StrictBase64.cpp)
