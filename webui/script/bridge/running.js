// Hands the live loop to the frame gate (it starts once start-up has
// finished), installs the page's error reporting and, without the native
// side, says that this is a browser preview.
if (typeof frame === "function") window.__KorvanelFrameGate.schedule(frame);

window.addEventListener("error", function (event) {
  const message = event.error && event.error.message ? event.error.message : event.message;
  notice("UI-Fehler: " + message);
});

// The page does not try to restore a lost context; reopening the editor does.
$("gl").addEventListener("webglcontextlost", function (event) {
  event.preventDefault();
  armed = false;
  // Ends a recording; during the render it cancels the render.
  if ((recording || rendering) && typeof stopRecording === "function") stopRecording();
  notice("Grafik-Kontext verloren. Plugin neu öffnen.");
});

if (!native) notice("Browser-Vorschau ohne DAW-Verbindung. Im VST3 kommen Audio, BPM und Transport aus dem Host.");
