// Status panels: the native side's state shown next to a few buttons. The
// version panel (installed version, result of a version check), the player
// box of the standalone program (file, play and pause, seek, time, quick
// tempo), the frame-rate meter of the info bar and the kick panel (light and
// monitor line of the native kick detector, its reset buttons). All of them
// follow the `host` object the editor sends thirty times a second.

var APP_VERSION = "1.0.0";
var KICK_BLINK_MS = 110;
var versionAsked = false;          // the user pressed "Check for new version" since the page loaded
var kickBlinkUntil = 0;            // performance.now() time until which the kick light stays lit
var playerSeeking = false;         // the user drags the position slider
var lastPlayerError = "";          // the player error shown last, so it is shown once

setText($("appVer"), "v" + APP_VERSION.split(".").slice(0, 2).join("."));

// Compares dotted version texts part by part from the left; a part that is
// no number and a missing part count 0. Returns 1, -1 or 0.
function verCmp(a, b) {
  const left = String(a).split(".");
  const right = String(b).split(".");
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = parseInt(left[i], 10) || 0;
    const y = parseInt(right[i], 10) || 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

function versionText(v) {
  const installed = tr("Installed version: ", "Installierte Version: ") + APP_VERSION;
  if (!versionAsked) return { text: installed, mark: "" };
  const status = Number(v.versionStatus) || 0;
  if (status === 1) return { text: installed + " · " + tr("Checking ...", "Prüfe ..."), mark: "" };
  if (status === 3) return { text: installed + " · " + tr("Could not check for updates.", "Update-Prüfung nicht möglich."), mark: "" };
  if (status !== 2) return { text: installed, mark: "" };
  const latest = v.versionLatest === undefined || v.versionLatest === null ? "" : String(v.versionLatest);
  if (verCmp(latest, APP_VERSION) > 0) {
    return {
      text: tr("New version available: v", "Neue Version verfügbar: v") + latest + " (" + tr("installed v", "installiert v") + APP_VERSION + ")",
      mark: "new"
    };
  }
  return { text: tr("You have the latest version (v", "Du hast die neueste Version (v") + APP_VERSION + ")", mark: "ok" };
}

// Called by the bridge's `host` listener with every `host` object.
function showVersion(v) {
  const info = $("versionInfo");
  if (!info || !v) return;
  const shown = versionText(v);
  const className = shown.mark ? "versionInfo " + shown.mark : "versionInfo";
  if (info.className !== className) info.className = className;
  setText(info, shown.text);
  $("checkVersion").disabled = Number(v.versionStatus) === 1;
}

wire("checkVersion", "click", function () {
  versionAsked = true;
  send("checkVersion");
  showVersion(Object.assign({}, host, { versionStatus: 1 }));
});

// Minutes and two-digit seconds of whole seconds; a missing time counts 0.
function playerTime(t) {
  const s = Math.floor(Math.max(0, Number.isFinite(t) ? t : 0));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

function showPlayer(v) {
  const box = $("playerBox");
  if (!v || v.standalone !== true) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  // The standalone program has no host tempo: the manual tempo rules.
  const source = $("bpmSource");
  if (source.value !== "manual") {
    source.value = "manual";
    source.dispatchEvent(new Event("change", { bubbles: true }));
  }
  source.disabled = true;

  const name = $("audioName");
  const fileName = typeof v.audioName === "string" ? v.audioName : "";
  // The file name is the user's text: the translation layer leaves it alone.
  if (name.translate !== (fileName === "")) name.translate = fileName === "";
  setText(name, fileName !== "" ? fileName : tr("No file loaded", "Keine Datei geladen"));

  const length = Number.isFinite(v.audioLength) ? v.audioLength : 0;
  const play = $("audioPlay");
  play.disabled = !(length > 0);
  setText(play, v.audioPlaying === true ? "⏸" : "▶");
  // Without a running audio device nothing can play: the box says where to choose one.
  const output = $("audioOutput");
  const outputRunning = v.audioOutput !== false;
  if (output.hidden !== outputRunning) output.hidden = outputRunning;

  if (!playerSeeking && length !== 0) {
    const position = Number.isFinite(v.audioPos) ? v.audioPos : 0;
    const slider = String(Math.round(Math.min(1, position / length) * 1000));
    if ($("audioSeek").value !== slider) $("audioSeek").value = slider;
  }
  setText($("audioTime"), playerTime(v.audioPos) + " / " + playerTime(v.audioLength));

  const quick = $("bpmQuick");
  if (document.activeElement !== quick && quick.value !== $("bpm").value) quick.value = $("bpm").value;

  const error = typeof v.audioError === "string" ? v.audioError : "";
  if (error !== "" && error !== lastPlayerError) {
    lastPlayerError = error;
    notice(error);
  }
}

on("host", showPlayer);

wire("audioOpen", "click", function () {
  if (recording || rendering) return;
  send("loadAudio");
});

wire("audioPlay", "click", function () {
  send("audioToggle");
});

wire("audioSeek", "input", function () {
  playerSeeking = true;
});

wire("audioSeek", "change", function () {
  send("audioSeek", { fraction: Number($("audioSeek").value) / 1000 });
  playerSeeking = false;
});

// A drag that ends where it started fires no change: leaving the slider
// hands it back to the player.
wire("audioSeek", "blur", function () {
  playerSeeking = false;
});

// The quick tempo field sets the manual tempo: a number is clamped to the
// tempo parameter's range, anything else is ignored and the field shows the
// tempo again.
var BPM_RANGE = (function () {
  const spec = PARAM_SPECS.find(function (row) { return row.id === "bpm"; });
  return spec ? [spec.lo, spec.hi] : [30, 300];
})();

wire("bpmQuick", "change", function () {
  const quick = $("bpmQuick");
  const bpm = $("bpm");
  const text = String(quick.value).trim();
  const value = Number(text);
  if (text === "" || !Number.isFinite(value)) {
    quick.value = bpm.value;
    return;
  }
  const clamped = String(Math.min(BPM_RANGE[1], Math.max(BPM_RANGE[0], value)));
  quick.value = clamped;
  bpm.value = clamped;
  bpm.dispatchEvent(new Event("change", { bubbles: true }));
});

// Frame-rate meter: its own animation-frame loop, apart from the render loop,
// so it shows how often the page really gets a frame.
var meterStart = performance.now();
var meterFrames = 0;

function meterFrame(now) {
  meterFrames += 1;
  const elapsed = now - meterStart;
  if (elapsed >= 1000) {
    const fps = Math.round(meterFrames * 1000 / elapsed);
    const target = Number($("recordFps").value) || 60;
    setText($("fpsStats"), (pageLanguage === "de" ? "Vorschau: " : "Preview: ") + fps + " fps · Video: " + target + " fps");
    meterStart = now;
    meterFrames = 0;
  }
  requestAnimationFrame(meterFrame);
}
requestAnimationFrame(meterFrame);

function fixedOrDash(value, digits) {
  return typeof value === "number" && Number.isFinite(value) ? value.toFixed(digits) : "—";
}

// The kick panel. The kick reaction itself runs in the live engine's `host`
// listener (registered earlier, so it has run for this object already); the
// light stays lit for 110 ms after the reaction it caused.
function receiveNativeKickState(v) {
  const monitor = $("kickMonitor");
  if (!v || typeof v.kickSerial !== "number" || !Number.isFinite(v.kickSerial)) {
    setText(monitor, tr("Native kick detector unavailable — rebuild and replace the VST3",
      "Nativer Kick-Detektor nicht verfügbar — VST3 neu bauen und ersetzen"));
    return;
  }
  kickBlinkUntil = Math.max(kickBlinkUntil, kickReactedAt + KICK_BLINK_MS);
  $("kickLed").classList.toggle("active", performance.now() < kickBlinkUntil);
  const german = document.documentElement.getAttribute("lang") === "de";
  setText(monitor, "Band: " + fixedOrDash(v.kickLevelDb, 1) + " dBFS · " + (german ? "Kontrast: " : "Contrast: ") +
    fixedOrDash(v.kickContrast, 2) + "× · " + (german ? "Erkannt: " : "Detected: ") + Math.max(0, v.kickSerial));
}

on("host", receiveNativeKickState);

wire("kickAdvancedToggle", "click", function () {
  const advanced = $("kickAdvanced");
  advanced.hidden = !advanced.hidden;
  setText($("kickAdvancedToggle"), advanced.hidden
    ? tr("Advanced settings", "Erweiterte Einstellungen")
    : tr("Hide advanced settings", "Erweiterte Einstellungen ausblenden"));
});

wire("resetKickSettings", "click", function () {
  endGestures();
  uiPending.clear();
  send("resetKickSettings");
});

wire("resetKickCounter", "click", function () {
  send("resetKickCounter");
});

addRecordingLock(function (locked) {
  $("resetKickSettings").disabled = locked;
  $("resetKickCounter").disabled = locked;
});
