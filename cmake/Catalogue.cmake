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

# The page's factory presets, checked against the catalogue, are generated
# from their own data file; the same documents as JSON serve the tests.
set (KORVANEL_FACTORY_PRESETS "${CMAKE_SOURCE_DIR}/source/parameters/factory-presets.json")
set (KORVANEL_FACTORY_PRESETS_GENERATOR "${CMAKE_SOURCE_DIR}/tools/generate_factory_presets.py")
set (KORVANEL_FACTORY_PRESETS_JSON "${KORVANEL_GENERATED_DIR}/factory-presets.json")

add_custom_command (
    OUTPUT "${KORVANEL_FACTORY_PRESETS_JSON}"
    COMMAND Python3::Interpreter "${KORVANEL_FACTORY_PRESETS_GENERATOR}" "${KORVANEL_CATALOGUE}" "${KORVANEL_FACTORY_PRESETS}"
            --json "${KORVANEL_FACTORY_PRESETS_JSON}"
    DEPENDS "${KORVANEL_CATALOGUE}" "${KORVANEL_CATALOGUE_GENERATOR}" "${KORVANEL_FACTORY_PRESETS}" "${KORVANEL_FACTORY_PRESETS_GENERATOR}"
    COMMENT "Generating the factory presets"
    VERBATIM)
add_custom_target (korvanel_factory_presets DEPENDS "${KORVANEL_FACTORY_PRESETS_JSON}")
