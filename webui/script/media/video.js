// Video backgrounds: a muted, looping video element playing the file from an
// object URL (the web view's media player plays no custom-scheme sources),
// fed through a MediaSource where the engine needs that (video-source.js).
// Where the engine offers per-frame callbacks, each presented frame goes into
// the background texture once; elsewhere the live loop uploads every frame.
//
// A video fed through a MediaSource brings what the engine's own player
// would have applied from the file: the pictures its edit list presents
// (`start` to `end`, in the stream's seconds: a trimmed file plays and loops
// over those alone) and the quarter turns that show it upright.

// How long a chosen video may take to show a moving picture before it
// counts as one the web view cannot play: the plan, the first picture and
// the first step of playback. A video that stands still while it should
// play for this long later is reported the same way.
var VIDEO_START_MS = 10000;
var VIDEO_STALL_MS = 10000;

function makeVideo(url) {
  const el = document.createElement("video");
  el.defaultMuted = true;
  el.muted = true;
  el.loop = true;
  el.playsInline = true;
  el.setAttribute("playsinline", "");
  el.preload = "auto";
  el.src = url;
  return el;
}

// Resolves once the element has its first frame; rejects with `failure` on a
// decoding error or when nothing arrives within `ms`.
function videoFirstData(el, failure, ms) {
  return new Promise(function (resolve, reject) {
    let timer = 0;
    const done = function (ok) {
      clearTimeout(timer);
      el.removeEventListener("loadeddata", loaded);
      el.removeEventListener("error", failed);
      if (ok) resolve();
      else reject(new Error(failure));
    };
    const loaded = function () { done(true); };
    const failed = function (event) {
      console.error("Korvanel video", event && event.type === "error" ? el.error : "no picture in time");
      done(false);
    };
    if (el.readyState >= 2) return resolve();
    el.addEventListener("loadeddata", loaded);
    el.addEventListener("error", failed);
    timer = setTimeout(failed, Math.max(0, ms));
  });
}

// Resolves once a playing element's picture has moved on; rejects with
// `failure` on an error or when it has not within `ms`.
function videoMoves(el, failure, ms) {
  return new Promise(function (resolve, reject) {
    const from = el.currentTime;
    let timer = 0;
    let looks = 0;
    const finish = function (ok) {
      clearTimeout(timer);
      clearInterval(looks);
      el.removeEventListener("timeupdate", look);
      el.removeEventListener("error", broke);
      if (ok) resolve();
      else reject(new Error(failure));
    };
    const look = function () {
      if (el.currentTime !== from) finish(true);
    };
    const broke = function () {
      console.error("Korvanel video", el.error);
      finish(false);
    };
    el.addEventListener("timeupdate", look);
    el.addEventListener("error", broke);
    looks = setInterval(look, 50);
    timer = setTimeout(function () {
      console.error("Korvanel video", "the picture did not move");
      finish(false);
    }, Math.max(0, ms));
  });
}

function videoUnplayableText() {
  return tr("This video format cannot be played (use MP4/H.264 or WebM).",
    "Dieses Videoformat kann nicht abgespielt werden (MP4/H.264 oder WebM nutzen).");
}

function releaseVideo(el) {
  if (!el) return;
  try {
    el.pause();
    el.removeAttribute("src");
    el.load();
  } catch (error) {
    // A released element has nothing left to stop.
  }
}

// Whether the picture at media time `time` is one the video shows.
function videoShows(record, time) {
  return time >= record.start - 0.001 && time < record.end - 0.0001;
}

// Puts the element's picture into the background texture, upright.
function uploadVideo(record, el) {
  if (record.turns) uploadTurned(el, el.videoWidth, el.videoHeight, record.turns);
  else uploadSource(el, el.videoWidth, el.videoHeight);
}

// Sends a video that has played past the last picture it shows, or stands
// before its first, back to its first.
function videoBackToStart(record, el, time) {
  if (rendering || el.seeking || videoShows(record, time)) return;
  el.currentTime = record.start;
  if (el.paused) el.play().catch(function () {});
}

// Loads a video as the moving background; rejects when it cannot be played
// or has no picture, leaving the previous background.
var loadVideo = async function loadVideo(file) {
  const since = performance.now();
  const left = function () { return VIDEO_START_MS - (performance.now() - since); };
  const facts = { videoTrack: false };
  let plan = null;
  if (videoNeedsSourceBuffers()) {
    plan = await videoSourcePlan(file, facts).catch(function (error) {
      console.warn("Korvanel video: played from its object URL", error);
      return null;
    });
  }
  const source = plan ? new MediaSource() : null;
  const url = URL.createObjectURL(source || file);
  const el = makeVideo(url);
  const shown = { start: plan ? plan.start : 0, end: plan ? plan.end : Infinity, turns: plan ? plan.turns : 0 };
  if (source) {
    // A video none of which could be fed fails like an unplayable one.
    feedVideoSource(source, plan, el).catch(function (error) {
      console.error("Korvanel video", error);
      el.dispatchEvent(new Event("error"));
    });
    // The callbacks below live as long as the video, and an engine may keep
    // this function's variables with them: the plan's reader goes with it.
    plan = null;
  }
  try {
    await videoFirstData(el, videoUnplayableText(), left());
    // A picture track the engine cannot decode gives no picture either.
    if (!el.videoWidth) throw new Error(facts.videoTrack ? videoUnplayableText() : "no video track");
    if (shown.start > 0) await seekVideo(el, shown.start, left());
    el.play().catch(function () {});
    await videoMoves(el, videoUnplayableText(), left());
  } catch (error) {
    releaseVideo(el);
    URL.revokeObjectURL(url);
    throw error;
  }
  clearMedia();
  const record = {
    kind: "video", el: el, url: url, upT: shown.start, frameCallbacks: typeof el.requestVideoFrameCallback === "function",
    sourceBuffers: Boolean(source), start: shown.start, end: shown.end, turns: shown.turns
  };
  media = record;
  if (record.frameCallbacks) {
    const presented = function (now, frame) {
      if (media !== record) return;
      const time = frame && Number.isFinite(frame.mediaTime) ? frame.mediaTime : el.currentTime;
      if (!rendering && el.videoWidth && videoShows(record, time)) {
        record.upT = time;
        uploadVideo(record, el);
      }
      videoBackToStart(record, el, time);
      el.requestVideoFrameCallback(presented);
    };
    el.requestVideoFrameCallback(presented);
  }
  // The element's own loop goes back to 0; a video whose first picture
  // comes later (a trim, or B-frames in a stream fed through a
  // MediaSource, which holds nothing before it) goes on from there.
  el.addEventListener("seeking", function () {
    if (media === record && !rendering && el.currentTime < record.start - 0.001) el.currentTime = record.start;
  });
  // A video that breaks while it plays stands still: the status line says why.
  el.addEventListener("error", function () {
    if (media !== record) return;
    console.error("Korvanel video", el.error);
    mediaLoadFailed(videoUnplayableText());
  });
};

// Once per live frame, for the video background: keeps it within the
// pictures it shows and looping, and tells the user when it stands still
// for good.
function videoLive(m, dt) {
  const el = m.el;
  const at = el.currentTime;
  videoBackToStart(m, el, at);
  keepLooping(m, el, dt);
  watchStall(m, el);
  if (m.frameCallbacks) return;
  if (el.readyState >= 2 && el.videoWidth && videoShows(m, at)) {
    m.upT = at;
    uploadVideo(m, el);
  }
}

// A looping video that stands still at its end for a second is started again
// from its beginning: the web view's media player can miss the jump back
// when the machine is busy, which would freeze the background for good.
var LOOP_STALL_SECONDS = 1;
function keepLooping(m, el, dt) {
  const at = el.currentTime;
  if (el.paused || at !== m.lastTime || !(Math.min(el.duration, m.end) - at < 0.25)) {
    m.lastTime = at;
    m.still = 0;
    return;
  }
  m.still = (m.still || 0) + dt;
  if (m.still < LOOP_STALL_SECONDS) return;
  m.still = 0;
  el.currentTime = m.start;
  el.play().catch(function () {});
}

// A playing video whose picture has not moved for VIDEO_STALL_MS of the
// page looking at it cannot be played here: the status line says so, once.
function watchStall(m, el) {
  const now = performance.now();
  // Time the page did not look (a hidden window, a render) does not count.
  if (!m.lookedAt || now - m.lookedAt > 1000 || el.paused || el.currentTime !== m.movedFrom) {
    m.movedAt = now;
    m.movedFrom = el.currentTime;
  }
  m.lookedAt = now;
  if (m.stallTold || now - m.movedAt < VIDEO_STALL_MS) return;
  m.stallTold = true;
  console.error("Korvanel video", "the picture stands still");
  mediaLoadFailed(videoUnplayableText());
}
