# The sanitizer build (KORVANEL_SANITIZE, a build tree of its own, see
# scripts/sanitize.sh): everything is compiled by clang with AddressSanitizer
# and UndefinedBehaviorSanitizer, every finding stops the program, and the
# program's own sources also carry the coverage instrumentation that guides
# libFuzzer (the fuzz targets in tests/fuzz).
option (KORVANEL_SANITIZE "Build with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer targets (clang only)" OFF)

if (NOT KORVANEL_SANITIZE)
    return ()
endif ()

if (NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message (FATAL_ERROR "KORVANEL_SANITIZE needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
endif ()

set (KORVANEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options (${KORVANEL_SANITIZER_FLAGS})
add_link_options (${KORVANEL_SANITIZER_FLAGS})

# Called once the plug-in's targets exist.
function (korvanel_instrument_for_fuzzing)
    # Coverage only where the fuzzers look for paths: the program's own code.
    # It is set on the whole target, not file by file, so that the program's
    # own files are still compiled together in batches (CMake compiles a file
    # with options of its own alone, which made them a third of this build's
    # time); JUCE's files take it off again (korvanel_let_juce_code_recover).
    target_compile_options (Korvanel PRIVATE -fsanitize=fuzzer-no-link)

    # The plug-in module takes the sanitizers' runtime from the host program
    # that loads it, so its symbols stay undefined when the module is linked.
    if (TARGET Korvanel_VST3)
        target_link_options (Korvanel_VST3 PRIVATE "-Wl,-z,undefs")
    endif ()
endfunction ()

# JUCE's own code may go on after an undefined-behaviour report, so that the
# few places where it relies on what every compiler does but C++17 leaves
# undefined can be suppressed by name (tests/fuzz/third-party-ub.supp, used
# through UBSAN_OPTIONS with halt_on_error=1: any other report still stops the
# program). The program's own code never goes on.
#
# What the host test checks is the plug-in it loads, which is instrumented
# whole; the host program's own copy of JUCE is built plain and unoptimised,
# which saves over a quarter of the sanitizer build's time.
function (korvanel_let_juce_code_recover)
    file (GLOB juce_translation_units "${JUCE_MODULES_DIR}/*/*.cpp")

    # Unoptimised, too: instrumented optimisation of JUCE's large modules was
    # most of the sanitizer build's time. The price is that the time-limited
    # fuzz runs try fewer inputs where they pass through JUCE's code.
    if (TARGET Korvanel)
        set_source_files_properties (${juce_translation_units} TARGET_DIRECTORY Korvanel
            PROPERTIES COMPILE_OPTIONS "-fsanitize-recover=undefined;-fno-sanitize=fuzzer-no-link;-O0")
    endif ()

    if (TARGET korvanel_host_test)
        set_source_files_properties (${juce_translation_units} TARGET_DIRECTORY korvanel_host_test
            PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all;-O0")
    endif ()
endfunction ()

# Once every target of the build exists.
cmake_language (DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL korvanel_let_juce_code_recover)
