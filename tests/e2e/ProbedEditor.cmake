# A program that hosts the web view with the probed page (ProbedEditor.h). It
# is built into a folder of its own: with the helper program beside it, the
# editor would open a web view of its own.
function (korvanel_add_probed_program name)
    add_executable (${name} ${ARGN})
    target_include_directories (${name} PRIVATE "${CMAKE_SOURCE_DIR}/source" "${CMAKE_SOURCE_DIR}/tests/e2e")
    target_link_libraries (${name} PRIVATE korvanel_test_support)
    target_compile_definitions (${name} PRIVATE
        KORVANEL_MEDIA_PROBE_JS="${CMAKE_SOURCE_DIR}/tests/e2e/media-probe.js"
        KORVANEL_TEXTURE_SAMPLE_JS="${CMAKE_SOURCE_DIR}/tests/e2e/texture-sample.js"
        KORVANEL_MEDIA_E2E_HELPER="$<TARGET_FILE:korvanel-webview>")
    set_target_properties (${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${name}")
    add_dependencies (${name} korvanel-webview)
endfunction ()
