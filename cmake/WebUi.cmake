# Assembles the page from its sources in webui/ (listed in order by
# webui/page.manifest) and the parameter table from the catalogue into one
# document: ${KORVANEL_PAGE_FILE}.
set (KORVANEL_PAGE_FILE "${KORVANEL_GENERATED_DIR}/webui/index.html")
file (GLOB_RECURSE KORVANEL_PAGE_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/webui/*")

add_custom_command (
    OUTPUT "${KORVANEL_PAGE_FILE}"
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tools/build_page.py"
            --webui "${CMAKE_SOURCE_DIR}/webui"
            --catalogue "${KORVANEL_CATALOGUE}"
            --presets "${KORVANEL_FACTORY_PRESETS}"
            --out "${KORVANEL_PAGE_FILE}"
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/build_page.py" "${CMAKE_SOURCE_DIR}/tools/generate_catalogue.py"
            "${KORVANEL_FACTORY_PRESETS_GENERATOR}" "${KORVANEL_FACTORY_PRESETS}"
            "${KORVANEL_CATALOGUE}" ${KORVANEL_PAGE_SOURCES}
    COMMENT "Assembling the page"
    VERBATIM)

add_custom_target (korvanel_page ALL DEPENDS "${KORVANEL_PAGE_FILE}")
