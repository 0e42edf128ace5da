set (KORVANEL_AREA_SOURCES KorvanelEditor.cpp)
