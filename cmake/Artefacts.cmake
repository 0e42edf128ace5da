# Where the two deliverables land, for tests and for the install steps.
set (KORVANEL_VST3_BUNDLE "${CMAKE_BINARY_DIR}/Korvanel_artefacts/$<CONFIG>/VST3/Korvanel.vst3")
set (KORVANEL_STANDALONE_EXE "$<TARGET_FILE:Korvanel_Standalone>")

# Tests link the plug-in's shared code library directly; they need the same
# include paths and compile definitions the library was built with.
add_library (korvanel_test_support INTERFACE)
target_link_libraries (korvanel_test_support INTERFACE Korvanel)
target_include_directories (korvanel_test_support INTERFACE
    $<TARGET_PROPERTY:Korvanel,INCLUDE_DIRECTORIES>)
target_compile_definitions (korvanel_test_support INTERFACE
    $<TARGET_PROPERTY:Korvanel,COMPILE_DEFINITIONS>)
