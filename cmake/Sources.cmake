# Each area lists its own sources, so work on one area never touches another's list.
#
# Each area's files are compiled together in batches of a few (a unity build):
# every file includes most of JUCE's headers, and reading those once per batch
# instead of once per file saves most of the program's own compile time, while
# batches small enough still keep every core busy. (A file given compile
# options of its own is compiled alone: options for these files go on the
# target, as the sanitizer build's do.)
set (KORVANEL_SOURCES)
set (KORVANEL_UNITY_BATCH 6)

foreach (area parameters processor editor export)
    set (KORVANEL_AREA_SOURCES)
    include ("${CMAKE_SOURCE_DIR}/source/${area}/sources.cmake")
    set (index 0)
    foreach (file ${KORVANEL_AREA_SOURCES})
        set (path "${CMAKE_SOURCE_DIR}/source/${area}/${file}")
        list (APPEND KORVANEL_SOURCES "${path}")
        if (file MATCHES "\\.cpp$")
            math (EXPR batch "${index} / ${KORVANEL_UNITY_BATCH}")
            set_source_files_properties ("${path}" PROPERTIES UNITY_GROUP "${area}_${batch}")
            math (EXPR index "${index} + 1")
        endif ()
    endforeach ()
endforeach ()
