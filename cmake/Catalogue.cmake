# The parameter table of the native code is generated from the one catalogue
# file at build time; the page's table comes from the same file.
set (KORVANEL_CATALOGUE "${CMAKE_SOURCE_DIR}/source/parameters/catalogue.json")
set (KORVANEL_CATALOGUE_GENERATOR "${CMAKE_SOURCE_DIR}/tools/generate_catalogue.py")

add_custom_command (
    OUTPUT "${KORVANEL_GENERATED_DIR}/ParameterCatalogueRows.inc"
    COMMAND Python3::Interpreter "${KORVANEL_CATALOGUE_GENERATOR}" "${KORVANEL_CATALOGUE}"
            --cpp "${KORVANEL_GENERATED_DIR}/ParameterCatalogueRows.inc"
    DEPENDS "${KORVANEL_CATALOGUE}" "${KORVANEL_CATALOGUE_GENERATOR}"
    COMMENT "Generating the parameter table"
    VERBATIM)
