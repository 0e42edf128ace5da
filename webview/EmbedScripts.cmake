# Writes the bridge scripts into a header as string literals, so the helper
# carries them inside its binary.
#   cmake -DBRIDGE=bridge.js -DRELAY=bridge-relay.js -DOUTPUT=BridgeScripts.h -P EmbedScripts.cmake
file (READ "${BRIDGE}" bridge)
file (READ "${RELAY}" relay)

set (delimiter "korvanel_script")
foreach (text IN ITEMS "${bridge}" "${relay}")
    string (FIND "${text}" ")${delimiter}\"" clash)
    if (NOT clash EQUAL -1)
        message (FATAL_ERROR "A bridge script contains the literal's closing delimiter")
    endif ()
endforeach ()

file (WRITE "${OUTPUT}.tmp"
"#pragma once
// Generated from webview/bridge.js and webview/bridge-relay.js.
static const char bridgeScript[] = R\"${delimiter}(${bridge})${delimiter}\";
static const char bridgeRelayScript[] = R\"${delimiter}(${relay})${delimiter}\";
")
file (COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file (REMOVE "${OUTPUT}.tmp")
