// Runs in the isolated script world of the top frame, where the only message
// handler to the native side lives. It passes on what the page's bridge
// (bridge.js) sends as the detail of the DOM event "korvanel-bridge-out", as long
// as the document is still under the resource root. The page's scripts cannot
// reach this world, and subframes have no relay.
(() => {
    "use strict";

    const root = "juce://juce.backend/";
    const handler = window.webkit.messageHandlers.korvanel;

    if (window.top !== window || handler === undefined)
        return;

    document.addEventListener ("korvanel-bridge-out", (event) => {
        if (typeof event.detail === "string" && location.href.startsWith (root))
            handler.postMessage (event.detail);
    });
})();
