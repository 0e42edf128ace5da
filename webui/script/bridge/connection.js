// The page announces itself with uiReady, takes back its stored settings and
// pictures (restore, restoreMedia), follows each `host` event and wires the
// buttons that open native dialogs. Native events are delivered only after
// the whole script has run, so every area's listeners exist by then.

var RESTORE_WAIT_MS = 8000;

// The exporter's status text the status line last showed.
var shownExportMessage = "";

function applyStoredSettings(settings) {
  for (const id of Object.keys(settings)) {
    const element = document.getElementById(id);
    if (!element || !element.hasAttribute("data-setting")) continue;
    writeControl(element, id === "strobe" ? false : settings[id]);
  }
}

function applyRestore(v) {
  uiRestored = true;
  if (restoreTimer !== null) {
    clearTimeout(restoreTimer);
    restoreTimer = null;
  }
  if (v && v.settings && typeof v.settings === "object") {
    restoring = true;
    try {
      applyStoredSettings(v.settings);
      const scene = $("sceneBg").value;
      if (scene && !imageData && typeof applyImage === "function") applyImage(scene, false);
      const seed = Number(v.planSeed);
      if (Number.isFinite(seed) && seed !== 0) planSeed = seed;
      rebuildPlan();
      setFormat();
    } catch (error) {
      console.error("Korvanel restore", error);
    }
    restoring = false;
    try {
      if (typeof markScene === "function") markScene();
    } catch (error) {
      // The gallery mark is cosmetic; the restore itself has been applied.
    }
  }
  try {
    if (typeof s3SyncPartSel === "function") s3SyncPartSel();
  } catch (error) {
    // The part selectors follow again with the next model load.
  }
  send("restoreAck");
  if (typeof restoreUserMedia === "function") restoreUserMedia(v ? v.media : undefined);
}

// Only embedded pictures count; null or anything else is treated as none, so
// no picture is ever requested from a path such as "/null".
function isImageDataUrl(value) {
  return typeof value === "string" && value.slice(0, 11).toLowerCase() === "data:image/";
}

function applyRestoreMedia(v) {
  if (v && isImageDataUrl(v.imageData) && !$("sceneBg").value) {
    imageData = v.imageData;
    if (typeof applyImage === "function") applyImage(imageData, false);
  }
  if (v && isImageDataUrl(v.logoData)) {
    logoData = v.logoData;
    if (typeof applyImage === "function") applyImage(logoData, true);
  }
  send("mediaAck");
}

function receiveHost(v) {
  if (!v || typeof v !== "object") return;
  if (typeof showVersion === "function") showVersion(v);
  const wasPlaying = Boolean(host && host.playing);
  host = v;
  hostReceived = performance.now();

  const encoder = $("ffmpegStatus");
  setText(encoder, v.ffmpeg ? "FFmpeg bereit" : "FFmpeg fehlt");
  encoder.classList.toggle("ok", Boolean(v.ffmpeg));

  $("record").disabled = recording || rendering || Boolean(v.exportBusy);
  $("stop").disabled = !(recording || rendering);

  // The exporter keeps its last text: it is shown when it changes, so that
  // what the page said since (a background loaded, say) stays.
  if (v.exportMessage && !rendering && v.exportMessage !== shownExportMessage) {
    notice(typeof exportNotice === "function" ? exportNotice(v.exportMessage) : v.exportMessage);
  }
  if (!rendering) shownExportMessage = v.exportMessage || "";
  if (wasPlaying && !v.playing && recording && typeof stopRecording === "function") stopRecording();
}

setFormat();
on("restore", applyRestore);
on("restoreMedia", applyRestoreMedia);
send("uiReady");
restoreTimer = setTimeout(function () {
  uiRestored = true;
  restoreTimer = null;
}, RESTORE_WAIT_MS);

on("host", receiveHost);
on("notice", function (text) {
  notice(text === null || text === undefined ? "" : text);
});
on("mediaReady", function (media) {
  if (typeof restoreUserMedia === "function") restoreUserMedia(media, true);
});
on("chunkAck", receiveChunkAck);

wire("chooseBg", "click", function () {
  send("mediaChoose", { slot: "bg" });
});
wire("chooseLogo", "click", function () {
  send("mediaChoose", { slot: "logo" });
});
wire("chooseModel", "click", function () {
  if (native) send("mediaChoose", { slot: "model" });
  else $("modelFile").click();
});
wire("modelFile", "change", function () {
  const file = $("modelFile").files[0];
  if (file && typeof loadModelFile === "function") loadModelFile(file);
});
wire("clearModel", "click", function () {
  if (typeof s3CancelLoads === "function") s3CancelLoads();
  if (typeof s3 !== "undefined" && s3) {
    if (s3.model && typeof s3Free === "function") s3Free(s3.model);
    s3.model = null;
    s3.pendingModel = null;
  }
  if (typeof loadedRev !== "undefined" && loadedRev) loadedRev.model = -1;
  if (typeof stopMediaUpload === "function") stopMediaUpload("model");
  showMessage($("modelInfo"), inLanguage("No model loaded.", "Kein Modell geladen."));
  if (native) send("mediaClear", { slot: "model" });
});

// Inside the native web view the creator link opens the profile page in the
// default browser instead of navigating the view.
var creatorLink = $("creatorInstagram");
if (creatorLink) {
  creatorLink.addEventListener("click", function (event) {
    if (!native) return;
    event.preventDefault();
    send("openInstagram");
  });
}
