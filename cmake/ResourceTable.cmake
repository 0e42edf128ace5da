# The resource table: the assembled page and the pictures that ship with it,
# compiled into the plug-in's shared code by JUCE's binary-data generator as
# namespace BinaryData, in this order: index.html, logo.jpg, Szene1.jpg to
# Szene6.jpg. The pictures come from a deterministic generator.
set (KORVANEL_IMAGE_DIR "${KORVANEL_GENERATED_DIR}/images")
set (KORVANEL_IMAGE_GENERATOR "${CMAKE_SOURCE_DIR}/tools/make_images.py")
set (KORVANEL_IMAGES "${KORVANEL_IMAGE_DIR}/logo.jpg")
foreach (scene RANGE 1 6)
    list (APPEND KORVANEL_IMAGES "${KORVANEL_IMAGE_DIR}/Szene${scene}.jpg")
endforeach ()

# The generator needs Pillow (Debian's python3-pil); use the first interpreter
# that has it.
set (KORVANEL_IMAGE_PYTHON "")
foreach (candidate "${Python3_EXECUTABLE}" /usr/bin/python3)
    execute_process (COMMAND "${candidate}" -c "import PIL" RESULT_VARIABLE pil_missing OUTPUT_QUIET ERROR_QUIET)
    if (pil_missing EQUAL 0)
        set (KORVANEL_IMAGE_PYTHON "${candidate}")
        break ()
    endif ()
endforeach ()
if (NOT KORVANEL_IMAGE_PYTHON)
    message (FATAL_ERROR "The picture generator needs Python with Pillow (Debian package python3-pil)")
endif ()

add_custom_command (
    OUTPUT ${KORVANEL_IMAGES}
    COMMAND "${KORVANEL_IMAGE_PYTHON}" "${KORVANEL_IMAGE_GENERATOR}" --out "${KORVANEL_IMAGE_DIR}"
    DEPENDS "${KORVANEL_IMAGE_GENERATOR}"
    COMMENT "Drawing the shipped pictures"
    VERBATIM)

set (KORVANEL_RESOURCE_FILES "${KORVANEL_PAGE_FILE}" ${KORVANEL_IMAGES})

# JUCE's function insists that its inputs exist when CMake runs and does not
# rebuild the table when they change. Empty stand-ins dated 1970 satisfy the
# first and are always older than their generators, so the build replaces
# them; the appended dependencies below rebuild the table after every change.
foreach (file ${KORVANEL_RESOURCE_FILES})
    if (NOT EXISTS "${file}")
        get_filename_component (folder "${file}" DIRECTORY)
        file (MAKE_DIRECTORY "${folder}")
        file (TOUCH "${file}")
        execute_process (COMMAND touch -d @0 "${file}")
    endif ()
endforeach ()

juce_add_binary_data (KorvanelResources
    NAMESPACE BinaryData
    HEADER_NAME BinaryData.h
    SOURCES ${KORVANEL_RESOURCE_FILES})

add_custom_command (
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_KorvanelResources/JuceLibraryCode/BinaryData1.cpp"
    APPEND
    DEPENDS ${KORVANEL_RESOURCE_FILES})

set_target_properties (KorvanelResources PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries (Korvanel PUBLIC KorvanelResources)

# Where the tests find the picture generator and the pictures it drew.
file (GENERATE OUTPUT "${KORVANEL_GENERATED_DIR}/ResourceTableBuildInfo.h" CONTENT
"#pragma once
#define KORVANEL_IMAGE_PYTHON \"${KORVANEL_IMAGE_PYTHON}\"
#define KORVANEL_IMAGE_GENERATOR \"${KORVANEL_IMAGE_GENERATOR}\"
#define KORVANEL_IMAGE_DIR \"${KORVANEL_IMAGE_DIR}\"
")
