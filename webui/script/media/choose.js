// Where media are chosen in the page: the background and logo file inputs,
// removing the logo, dropping files onto the page, and the lock that holds
// the media buttons while an export runs. The native dialog buttons are
// wired with the page bridge.

var DROP_NAME = /\.(png|jpe?g|webp|gif|mp4|m4v|mov|webm|ogv)$/i;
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

function droppedMedia(files) {
  for (const file of Array.from(files || [])) {
    const type = String(file.type || "").toLowerCase();
    if (type.startsWith("image/") || type.startsWith("video/") || DROP_NAME.test(String(file.name || ""))) return file;
  }
  return null;
}

window.addEventListener("dragenter", function (event) {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  dragDepth++;
  dropScreen.classList.add("dropping");
});

window.addEventListener("dragover", function (event) {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = "copy";
});

window.addEventListener("dragleave", function () {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) dropScreen.classList.remove("dropping");
});

window.addEventListener("drop", function (event) {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  dragDepth = 0;
  dropScreen.classList.remove("dropping");
  if (mediaHeld()) {
    notice(tr("Images cannot be changed while recording or rendering.", "Bilder können während Aufnahme oder Rendern nicht geändert werden."));
    return;
  }
  const file = droppedMedia(event.dataTransfer.files);
  if (file) loadFile(file, false);
  else notice(tr("Please drop an image, GIF or video (PNG, JPG, WebP, GIF, MP4, WebM).", "Bitte ein Bild, GIF oder Video (PNG, JPG, WebP, GIF, MP4, WebM) ablegen."));
});

loadSceneList();
