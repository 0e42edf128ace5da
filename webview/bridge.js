// The page's end of the native event bridge.
//
// Contract (anything that stands in for the native side, such as a test shim,
// implements the same):
// - Present only in the top frame of a document whose address begins with
//   "juce://juce.backend/", installed before any script of the page runs.
// - window.__JUCE__.backend is a frozen object with four functions:
//   - addEventListener(eventId, fn): registers fn for the native event eventId
//     and returns a registration token, the array [eventId, n]. Listeners of
//     one event run in the order of registration, each with the event's payload;
//     a listener that throws is reported on the console and the others still run.
//   - removeEventListener(token): removes the one listener the token names.
//   - emitEvent(eventId, payload): sends the text
//     JSON.stringify({ eventId: String(eventId), payload }) to the native side
//     (a payload of undefined leaves the field out). Payloads must be JSON
//     values; JSON.stringify's errors reach the caller.
//   - emitByBackend(eventId, payloadJson): how the native side delivers an
//     event: both arguments are strings, the second the payload as JSON text,
//     parsed here with JSON.parse before the listeners run. The native side
//     calls it with both arguments written as JSON string literals, never with
//     text spliced into the script.
// - Outgoing text leaves through a DOM event "korvanel-bridge-out" on the
//   document, whose detail is the text; a relay in an isolated script world
//   (bridge-relay.js) hands it to the native side. Frames other than the top
//   frame have no relay, so nothing they send arrives.
(() => {
    "use strict";

    const root = "juce://juce.backend/";

    if (window.top !== window || ! location.href.startsWith (root) || window.__JUCE__ !== undefined)
        return;

    const listeners = new Map();
    let nextRegistration = 0;

    const backend = {
        addEventListener (eventId, fn) {
            const key = String (eventId);
            const registration = ++nextRegistration;

            if (! listeners.has (key))
                listeners.set (key, new Map());

            listeners.get (key).set (registration, fn);
            return [key, registration];
        },

        removeEventListener (token) {
            if (! Array.isArray (token))
                return;

            const forEvent = listeners.get (String (token[0]));

            if (forEvent !== undefined)
                forEvent.delete (token[1]);
        },

        emitEvent (eventId, payload) {
            const text = JSON.stringify ({ eventId: String (eventId), payload });
            document.dispatchEvent (new CustomEvent ("korvanel-bridge-out", { detail: text }));
        },

        emitByBackend (eventId, payloadJson) {
            const forEvent = listeners.get (String (eventId));

            if (forEvent === undefined)
                return;

            const payload = JSON.parse (payloadJson);

            for (const fn of Array.from (forEvent.values())) {
                try {
                    fn (payload);
                } catch (error) {
                    console.error (error);
                }
            }
        }
    };

    Object.defineProperty (window, "__JUCE__", {
        value: Object.freeze ({ backend: Object.freeze (backend) }),
        enumerable: false,
        configurable: false,
        writable: false
    });
})();
