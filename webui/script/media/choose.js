// Where media are chosen in the page: the background and logo file inputs,
// removing the logo, dropping files onto the page, and the lock that holds
// the media buttons while an export runs. The native dialog buttons are
// wired with the page bridge.

var DROP_NAME = /\.(png|jpe?g|webp|gif|mp4|m4v|mov|webm|mkv)$/i;
var MEDIA_BUTTONS = ["chooseBg", "chooseLogo", "chooseModel", "clearModel"];

wire("image", "change", function () {
  loadFile($("image").files[0], false);
});

wire("logo", "change", function () {
  loadFile($("logo").files[0], true);
});

wire("clearLogo", "click", function () {
  logoData = "";
  logoImage = null;
  logoGeneration++;
  loadedRev.logo = -1;
  stopMediaUpload("logo");
  send("mediaClear", { slot: "logo" });
  save();
});

// The file inputs are locked with every input; the buttons and the gallery
// here. Back to idle, media information skipped meanwhile is applied.
addRecordingLock(function (on) {
  mediaLocked = on;
  for (const id of MEDIA_BUTTONS) $(id).disabled = on;
  for (const button of sceneButtons()) button.disabled = on;
  if (!on) setTimeout(mediaCatchUp, 0);
});

// Drag and drop onto the whole page; the screen shows its drop text while
// files are over the page.
var dragDepth = 0;
var dropScreen = document.querySelector(".screen");

function carriesFiles(event) {
  return Boolean(event.dataTransfer && Array.from(event.dataTransfer.types || []).indexOf("Files") >= 0);
}

// The first dropped file that can be a background: its position in the list.
function droppedMediaIndex(files) {
  const list = Array.from(files || []);
  for (let i = 0; i < list.length; i++) {
    const type = String(list[i].type || "").toLowerCase();
    if (type.startsWith("image/") || type.startsWith("video/") || DROP_NAME.test(String(list[i].name || ""))) return i;
  }
  return -1;
}

function showDropping(on) {
  dropScreen.classList.toggle("dropping", on);
}

// What a drop does whichever way it arrived: `take` loads the file at the
// given position in `files`.
function handleDrop(files, take) {
  showDropping(false);
  if (mediaHeld()) {
    notice(inLanguage("Images cannot be changed while recording or rendering.", "Bilder können während Aufnahme oder Rendern nicht geändert werden."));
    return;
  }
  const index = droppedMediaIndex(files);
  if (index >= 0) take(index);
  else notice(inLanguage("Please drop an image, GIF or video (PNG, JPG, WebP, GIF, MP4, WebM).", "Bitte ein Bild, GIF oder Video (PNG, JPG, WebP, GIF, MP4, WebM) ablegen."));
}

window.addEventListener("dragenter", function (event) {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  dragDepth++;
  showDropping(true);
});

window.addEventListener("dragover", function (event) {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = "copy";
});

window.addEventListener("dragleave", function () {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) showDropping(false);
});

window.addEventListener("drop", function (event) {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  dragDepth = 0;
  const files = event.dataTransfer.files;
  handleDrop(files, function (index) { loadFile(files[index], false); });
});

// Files dragged from other programs onto the editor's window: the window
// takes the drag (the web view hands no dropped files to the page) and tells
// the page each file's name and type. A file the page takes is read from
// disk by the native side as a file chosen in its dialog is, and comes back
// through `mediaReady`, which also remembers its path.
on("fileDrag", function (drag) {
  const phase = drag && drag.phase;
  const files = drag && Array.isArray(drag.files) ? drag.files : [];
  if (phase === "enter") showDropping(true);
  else if (phase === "leave") showDropping(dragDepth > 0);
  else if (phase === "drop") handleDrop(files, function (index) { send("mediaDrop", { index: index }); });
});

loadSceneList();
