// The page's half of a video export, up to the render: the Record button asks
// the native side to prepare an export, `exportReady` starts the recording,
// every live frame state is logged against the captured audio's clock, and
// the recording ends through `stopRecording` (Stop, the transport stopping, a
// lost graphics context, or a full frame log). Nothing is encoded while the
// music plays; `captureDone` hands over to the offline renderer.

var stopping = false;              // the recording is being stopped
var renderCancel = false;          // the render is to stop at its next wait
var sendError = null;              // the first failed send of the render
var renderFps = 60;                // 30 or 60, from exportReady
var recLog = [];                   // the frame log: { t (s of the capture clock, strictly increasing), d (record) }
var recLastT = -1;
var recSource = null;              // null until the first frame is logged, then "audio"
var captureSeconds = 0;            // recorded audio length from captureDone

// Frame log limit: one hour of frames at 60 a second (about 15 MB a minute).
// Reaching it stops the recording and renders what was logged.
var REC_LOG_CAP = 216000;
var recCapped = false;
// `host` reports older than the current exportReady still carry the previous
// export's sample count: the capture clock reads only reports that came after.
var recHostFresh = false;
// The stop waits this long for captureDone before it gives the export up.
var CAPTURE_DONE_WAIT_MS = 30000;
var captureWait = null;
var awaitingCapture = false;

function mediaUploadRunning() {
  return typeof mediaUploadBusy === "function" && mediaUploadBusy() === true;
}

function uploadRunningText() {
  return tr("A media upload is still running. Record again once it has finished.",
    "Ein Medien-Upload läuft noch. Bitte nach dem Upload erneut aufnehmen.");
}

function recordClicked() {
  if (recording || rendering) return;
  if (mediaUploadRunning()) {
    notice(uploadRunningText);
    return;
  }
  const size = exportSize();
  const offset = Math.round(num("syncMs"));
  send("beginExport", {
    width: size[0],
    height: size[1],
    fps: $("recordFps").value === "30" ? 30 : 60,
    syncMs: Number.isFinite(offset) ? offset : 0
  });
}

function exportReady(v) {
  // A new export resets the acknowledgement numbering: an upload still
  // waiting for its acknowledgements would lose them, so it gives the
  // prepared export up instead.
  if (mediaUploadRunning()) {
    const text = inLanguage("Export cancelled: a media upload was still running. Record again once it has finished.",
      "Export abgebrochen: Ein Medien-Upload lief noch. Bitte nach dem Upload erneut aufnehmen.");
    send("cancelExport", { message: text() });
    notice(text);
    return;
  }
  renderFps = v && Number(v.fps) === 30 ? 30 : 60;
  // The last export's note stays with that export's messages.
  renderNote = null;
  recLog = [];
  recLastT = -1;
  recSource = null;
  recCapped = false;
  recHostFresh = false;
  stopping = false;
  renderCancel = false;
  sendError = null;
  resetAcks();
  recording = true;
  lockRecording(true);
  send("captureStarted");
}

function captureClockReady() {
  return recHostFresh && host.captureSamples > 0 && host.captureRate > 0;
}

// Logs one live frame, stamped with the captured audio's time: the native
// sample count is the master clock, interpolated between its 30 Hz reports.
function logFrame(ms, S) {
  if (!captureClockReady()) return;
  recSource = "audio";
  let t = host.captureSamples / host.captureRate + Math.min(0.1, Math.max(0, (ms - hostReceived) / 1000));
  if (t <= recLastT) t = recLastT + 0.0001;
  recLastT = t;
  recLog.push({ t: t, d: packState(S) });
  if (recLog.length >= REC_LOG_CAP) {
    recCapped = true;
    console.warn("Korvanel export: the frame log is full; the recording stops and renders what was logged");
    stopRecording();
  }
}

// The one stop entry. During a render it cancels the render instead.
function stopRecording() {
  if (rendering) {
    cancelRender();
    return;
  }
  if (!recording || stopping) return;
  stopping = true;
  recording = false;
  rendering = true;
  lockRecording(true);
  $("stop").disabled = false;
  notice(recCapped ? frameLogFullText : inLanguage("Recording stopped — preparing the video render …",
    "Aufnahme beendet — Videorender wird vorbereitet …"));
  awaitingCapture = true;
  clearTimeout(captureWait);
  captureWait = setTimeout(captureDoneMissing, CAPTURE_DONE_WAIT_MS);
  send("stopCapture");
}

function frameLogFullText() {
  return tr("The recording reached its limit of one hour of frames and was stopped; the recorded part is rendered.",
    "Die Aufnahme hat ihre Grenze von einer Stunde Bildern erreicht und wurde beendet; der aufgenommene Teil wird gerendert.");
}

// The native side never answered the stop: give the export up instead of
// waiting for ever.
function captureDoneMissing() {
  captureWait = null;
  if (!awaitingCapture) return;
  awaitingCapture = false;
  const text = inLanguage("Export failed: the plugin did not confirm the end of the recording.",
    "Export fehlgeschlagen: Das Plugin hat das Ende der Aufnahme nicht bestätigt.");
  console.error("Korvanel export", new Error("captureDone did not arrive"));
  send("cancelExport", { message: text() });
  finishUi(text);
}

function captureDone(v) {
  // A second answer while the render runs must not start another one.
  if (!rendering || renderJob) return;
  awaitingCapture = false;
  clearTimeout(captureWait);
  captureWait = null;
  if (!v || v.ok !== true) {
    const message = v && v.message ? String(v.message) : "";
    finishUi(message || inLanguage("Recording failed", "Aufnahme fehlgeschlagen"));
    return;
  }
  const seconds = Number(v.seconds);
  captureSeconds = Number.isFinite(seconds) ? seconds : 0;
  renderVideo().catch(abortRender);
}

// Runs after the bridge's own `host` listener, which has already set the
// Record and Stop buttons for this report.
function recorderHost() {
  if (recording) recHostFresh = true;
  if (mediaUploadRunning()) $("record").disabled = true;
}

wire("record", "click", recordClicked);
on("exportReady", exportReady);
on("captureDone", captureDone);
on("host", recorderHost);
