// The moving background and the user's media slots as the page sees them:
// which medium is shown (`media`: a video or GIF record, or null), which
// native slot revision each slot last came from (`loadedRev`), and whether
// the load that begins now is of a medium fetched from the native side
// (`noUpload`, which the load takes as it begins and hands on as `stored`). Choosing
// a file routes it here: GIFs and videos become `media`, anything else is a
// still picture (picture.js). Each live frame `mediaLive` moves the medium on
// and puts its current frame into the background texture.

var media = null;
var loadedRev = { bg: -1, logo: -1, model: -1 };
var noUpload = false;

// Media actions wait while an export runs: from the controls' lock (export
// prepared) through the recording and the render until the page is idle.
var mediaLocked = false;
function mediaHeld() {
  return recording || rendering || mediaLocked;
}

var MEDIA_NAME = /\.(mp4|m4v|mov|webm|mkv|ogv)$/i;
var GIF_NAME = /\.gif$/i;

function isGifFile(file) {
  return String(file.type || "").toLowerCase() === "image/gif" || GIF_NAME.test(String(file.name || ""));
}

// A video or GIF, by its type or its name.
function isMediaFile(file) {
  if (!file) return false;
  return String(file.type || "").toLowerCase().startsWith("video/") || MEDIA_NAME.test(String(file.name || "")) || isGifFile(file);
}

// The text of an error for the status line: its message, or the thing
// itself; a message that is a whole text of the translation table (the
// page's own errors, written in the language of their moment) in the page's
// language.
function errorText(error) {
  const text = error && error.message ? String(error.message) : String(error);
  const known = exactLookup(text, tr("en", "de"));
  return known === undefined ? text : known;
}

// A GIF or video that could not become, or stay, the background.
function mediaLoadFailed(error) {
  mediaNotice(function () { return tr("Media could not be loaded: ", "Medium konnte nicht geladen werden: ") + errorText(error); });
}

// Ends the moving background: stops and releases a video, closes a GIF's
// decoder. Any background upload started for an older picture is outdated
// from here on (`backgroundChanged`).
function clearMedia() {
  const old = media;
  media = null;
  backgroundChanged();
  if (!old) return;
  try {
    if (old.kind === "video") {
      releaseVideo(old.rel);
      releaseVideo(old.el);
      URL.revokeObjectURL(old.url);
    } else if (old.kind === "gif") {
      old.dec.close();
    }
  } catch (error) {
    // A medium that is already gone needs no more releasing.
  }
}

// Every change of the background raises this number; a still picture that
// finishes decoding after a newer choice does not replace it.
var backgroundGeneration = 0;
function backgroundChanged() {
  return ++backgroundGeneration;
}

// Puts a video or GIF frame into the background texture on unit 0 and
// records its size as the picture's size.
function uploadSource(source, width, height) {
  upload(source, width, height);
}

// Every choice of a background (a file, a scene, a file the native side
// read) takes the next number. A load that a newer choice has overtaken
// shows nothing and changes nothing: the background and the status line
// follow the last choice, however long an earlier one takes.
var backgroundChoice = 0;
function chooseBackground() {
  return ++backgroundChoice;
}
function choiceCurrent(choice) {
  return choice === backgroundChoice;
}

// The status message last said about a background load (a function that
// composes it, see `notice`); a scene chosen while the status line still
// says it takes it away.
var mediaMessage = null;
function mediaNotice(compose) {
  mediaMessage = compose;
  notice(compose);
}

function mediaMessageShown() {
  return mediaMessage !== null && showsMessage($("status"), mediaMessage);
}

// Files from this size on say how far their reading has come while they load.
var MEDIA_PROGRESS_BYTES = 32 * 1024 * 1024;
var MEDIA_PROGRESS_MS = 500;

function megabytes(bytes) {
  return Math.round(bytes / 1e6);
}

// The status line while a video prepares: the previous background stays
// until the new one moves.
function mediaLoadingText(file) {
  const name = String(file.name || "");
  if (!(file.size >= MEDIA_PROGRESS_BYTES)) return tr("Loading video: " + name + " …", "Video wird geladen: " + name + " …");
  const read = megabytes(Math.min(file.size, fileBytesRead(file)));
  const size = megabytes(file.size);
  return tr("Loading video: " + name + " – " + read + " of " + size + " MB read …",
    "Video wird geladen: " + name + " – " + read + " von " + size + " MB gelesen …");
}

// Loads a GIF or a video as the moving background; failures leave the
// previous background and end in the status line. `choice` is the number
// of the choice it belongs to (a new one when not given). Resolves true
// when the file became the moving background.
var loadMediaCore = async function loadMediaCore(file, choice, stored) {
  if (choice === undefined) choice = chooseBackground();
  const current = function () { return choiceCurrent(choice); };
  let progress = 0;
  try {
    if (isGifFile(file)) {
      if (!(await loadGif(file, current, choice, stored))) return false;
    } else {
      const loading = function () { return mediaLoadingText(file); };
      mediaNotice(loading);
      progress = setInterval(function () {
        if (current()) mediaNotice(loading);
      }, MEDIA_PROGRESS_MS);
      await loadVideo(file, current);
    }
  } catch (error) {
    // A file the native side could no longer give (another has taken its
    // slot) says nothing; it is tried again at the next restore.
    if (error && error.slotRead) {
      console.error("Korvanel media", error);
      if (current() && mediaMessageShown()) notice("");
    } else if (current() && errorText(error) !== VIDEO_SUPERSEDED) mediaLoadFailed(error);
    return false;
  } finally {
    clearInterval(progress);
  }
  if (!current()) return false;
  $("sceneBg").value = "";
  markScene();
  const name = file.name;
  mediaNotice(function () {
    return tr("Loaded: " + name + " – plays muted in a loop and is remembered by the plugin (saved with the project up to 40 MB).",
      "Geladen: " + name + " – läuft stumm in Endlosschleife und wird vom Plugin gemerkt (bis 40 MB im Projekt gespeichert).");
  });
  // The emptied scene choice is stored at once: a reopened editor would
  // otherwise bring the scene back over the new background.
  save();
  return true;
};

// A GIF or video chosen in the page: shown, then stored in the native slot
// unchanged (unless it came from there).
var loadMedia = async function loadMedia(file, choice, stored) {
  if (mediaHeld()) return;
  stored = Boolean(stored || noUpload);
  if (await loadMediaCore(file, choice, stored) && !stored) {
    loadedRev.bg = -1;
    $("sceneBg").value = "";
    uploadMedia("bg", file, file.name);
  }
};

// Once per live frame: a video without frame callbacks is uploaded every
// frame it can show (video.js); a GIF advances its clock and uploads each
// new frame once.
function mediaLive(dt) {
  const m = media;
  if (!m) return;
  if (m.kind === "video") {
    videoLive(m, dt);
    return;
  }
  m.t = (m.t + dt) % m.total;
  const index = gifIndex(m, m.t);
  if (index !== m.shown && !m.busy) gifDecode(m, index).catch(function () {});
  if (m.fresh) {
    m.fresh = false;
    uploadSource(m.canvas, m.canvas.width, m.canvas.height);
  }
}

// The media time logged with each recorded frame: the video time of the
// frame in the texture, counted from the first picture the video shows, or
// the start of the GIF frame shown; -1 without media.
function mediaTimeNow() {
  const m = media;
  if (!m) return -1;
  if (m.kind === "video") return Math.max(0, m.upT - m.start);
  return m.starts[m.shown < 0 ? 0 : m.shown] + 0.0001;
}
