# Where the two deliverables land, for tests and for the install steps.
get_target_property (KORVANEL_ARTEFACTS_DIR Korvanel JUCE_PLUGIN_ARTEFACT_FILE)
set (KORVANEL_VST3_BUNDLE "$<TARGET_PROPERTY:Korvanel_VST3,JUCE_PLUGIN_ARTEFACT_FILE>")
set (KORVANEL_STANDALONE_EXE "$<TARGET_FILE:Korvanel_Standalone>")

# Tests link the plug-in's shared code library directly; they need the same
# include paths and compile definitions the library was built with.
add_library (korvanel_test_support INTERFACE)
target_link_libraries (korvanel_test_support INTERFACE Korvanel)
target_include_directories (korvanel_test_support INTERFACE
    $<TARGET_PROPERTY:Korvanel,INCLUDE_DIRECTORIES>)
target_compile_definitions (korvanel_test_support INTERFACE
    $<TARGET_PROPERTY:Korvanel,COMPILE_DEFINITIONS>)
