# Each area lists its own sources, so work on one area never touches another's list.
set (KORVANEL_SOURCES)

foreach (area parameters processor editor export)
    set (KORVANEL_AREA_SOURCES)
    include ("${CMAKE_SOURCE_DIR}/source/${area}/sources.cmake")
    foreach (file ${KORVANEL_AREA_SOURCES})
        list (APPEND KORVANEL_SOURCES "${CMAKE_SOURCE_DIR}/source/${area}/${file}")
    endforeach ()
endforeach ()
