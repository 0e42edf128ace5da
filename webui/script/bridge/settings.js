// Page settings (every element marked data-setting), their persistence with
// the `state` command, the preview and export sizes, the recording lock, the
// sidebar's accordion and the buttons of the header and the autopilot panel.

var settingControls = Array.from(document.querySelectorAll("[data-setting]"));

// The settings object: checkboxes as booleans, everything else as text, in
// document order; the strobe is never stored as on.
function collectSettings() {
  const settings = {};
  for (const element of settingControls) {
    settings[element.id] = element.type === "checkbox" ? element.checked : element.value;
  }
  settings.strobe = false;
  return settings;
}

function save() {
  if (restoring || !uiRestored) return;
  send("state", {
    data: { settings: collectSettings(), planSeed: planSeed, keepMedia: true, logoData: logoData || "" }
  });
}

function defaultOptionValue(select) {
  for (const option of select.options) {
    if (option.defaultSelected) return option.value;
  }
  return select.options.length ? select.options[0].value : "";
}

function hasOption(select, value) {
  for (const option of select.options) {
    if (option.value === value) return true;
  }
  return false;
}

// Writes a stored or processor value into a control without raising events.
// A value the control cannot show falls back to the control's default rather
// than to an empty or arbitrary value (an empty format would make every size
// NaN; a range input would jump to its midpoint).
function writeControl(element, value) {
  if (element.type === "checkbox") {
    element.checked = Boolean(value);
  } else if (element.tagName === "SELECT") {
    const text = String(value);
    element.value = hasOption(element, text) ? text : defaultOptionValue(element);
  } else if (element.type === "range" || element.type === "number") {
    const text = value === null || value === undefined ? "" : String(value).trim();
    element.value = text !== "" && Number.isFinite(Number(text)) ? text : element.defaultValue;
  } else {
    element.value = value === null || value === undefined ? "" : String(value);
  }
}

// Sizes as [width, height]. The format setting holds "width,height".
function formatShape() {
  const parts = String($("format").value).split(",").map(Number);
  if (parts[0] < parts[1]) return "portrait";
  if (parts[0] === parts[1]) return "square";
  return "landscape";
}

function previewSize() {
  const shape = formatShape();
  if (shape === "portrait") return [720, 1280];
  if (shape === "square") return [720, 720];
  return [1280, 720];
}

function exportSize() {
  const s = $("exportRes").value === "720" ? 720 : 1080;
  const shape = formatShape();
  if (shape === "portrait") return [s, Math.round(s * 16 / 9)];
  if (shape === "square") return [s, s];
  return [Math.round(s * 16 / 9), s];
}

function setFormat() {
  const size = previewSize();
  for (const id of ["gl", "output"]) {
    const canvas = $(id);
    canvas.width = size[0];
    canvas.height = size[1];
  }
}

// Locks every input, select and the buttons that start something while a
// recording or render runs; only Stop stays usable. Areas with buttons of
// their own add them with addRecordingLock.
var recordingLocks = [];
function addRecordingLock(lock) {
  recordingLocks.push(lock);
}

function lockRecording(on) {
  for (const element of document.querySelectorAll("input, select")) element.disabled = on;
  for (const id of ["ffmpeg", "newPlan", "previewAuto", "previewKick", "clearLogo", "record"]) $(id).disabled = on;
  $("stop").disabled = !on;
  for (const lock of recordingLocks) lock(on);
}

for (const element of settingControls) {
  element.addEventListener("change", function () {
    if (REBUILD_IDS.has(element.id)) rebuildPlan();
    if (element.id === "format" && !recording && !rendering) setFormat();
    save();
  });
}

// Accordion: opening a panel closes every other panel that does not contain
// it and scrolls the sidebar so the panel's top sits 6 px below its top.
var sidebar = document.querySelector(".layout aside");
var panels = Array.from(document.querySelectorAll("details"));
for (const panel of panels) {
  // A panel open in the markup reports one toggle after the page has loaded;
  // that is no opening by the user and must not scroll the player box and
  // the preset bar out of view.
  let openedByMarkup = panel.open;
  panel.addEventListener("toggle", function () {
    const fromMarkup = openedByMarkup;
    openedByMarkup = false;
    if (!panel.open || fromMarkup) return;
    for (const other of panels) {
      if (other !== panel && other.open && !other.contains(panel)) other.open = false;
    }
    requestAnimationFrame(function () {
      const top = sidebar.scrollTop + panel.getBoundingClientRect().top - sidebar.getBoundingClientRect().top - 6;
      sidebar.scrollTo({ top: Math.max(0, top), behavior: "smooth" });
    });
  });
}

wire("newPlan", "click", function () {
  planSeed = Math.trunc(Math.random() * 4294967295) >>> 0;
  rebuildPlan();
  save();
});

wire("previewAuto", "click", function () {
  if (typeof startAutoPreview === "function") startAutoPreview();
});

wire("previewKick", "click", function () {
  if (typeof trigger === "function") trigger();
});

wire("stop", "click", function () {
  if (typeof stopRecording === "function") stopRecording();
});

wire("ffmpeg", "click", function () {
  send("chooseFFmpeg");
});

wire("logoAutoAxis", "change", function () {
  if (typeof logoRotAcc !== "undefined") logoRotAcc = 0;
  if (typeof logoYAcc !== "undefined") logoYAcc = 0;
});
