set (KORVANEL_AREA_SOURCES ParameterCatalogue.cpp ParameterConversions.cpp JsonText.cpp JsonReader.cpp)
