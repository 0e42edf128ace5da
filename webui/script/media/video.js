// Video backgrounds: a muted, looping video element playing the file from an
// object URL (the web view's media player plays no custom-scheme sources),
// fed through a MediaSource where the engine needs that (video-source.js).
// Where the engine offers per-frame callbacks, each presented frame goes into
// the background texture once; elsewhere the live loop uploads every frame.

// How long a video may take to show its first picture before it counts as
// unplayable: only a guard against an engine that never answers, so a busy
// machine starting its media player is not mistaken for a broken file.
var VIDEO_FIRST_DATA_MS = 120000;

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
// decoding error or when nothing arrives in time.
function videoFirstData(el, failure) {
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
    timer = setTimeout(failed, VIDEO_FIRST_DATA_MS);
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

// Loads a video as the moving background; rejects when it cannot be played
// or has no picture, leaving the previous background.
var loadVideo = async function loadVideo(file) {
  let plan = null;
  if (videoNeedsSourceBuffers()) {
    plan = await videoSourcePlan(file).catch(function (error) {
      console.warn("Korvanel video: played from its object URL", error);
      return null;
    });
  }
  const source = plan ? new MediaSource() : null;
  const url = URL.createObjectURL(source || file);
  const el = makeVideo(url);
  if (source) {
    // A video none of which could be fed fails like an unplayable one.
    feedVideoSource(source, plan).catch(function (error) {
      console.error("Korvanel video", error);
      el.dispatchEvent(new Event("error"));
    });
    // The plan holds the whole file. The callbacks below live as long as the
    // video, and an engine may keep this function's variables with them.
    plan = null;
  }
  try {
    await videoFirstData(el, videoUnplayableText());
    if (!el.videoWidth) throw new Error("no video track");
  } catch (error) {
    releaseVideo(el);
    URL.revokeObjectURL(url);
    throw error;
  }
  clearMedia();
  const record = {
    kind: "video", el: el, url: url, upT: 0, frameCallbacks: typeof el.requestVideoFrameCallback === "function",
    sourceBuffers: Boolean(source)
  };
  media = record;
  if (record.frameCallbacks) {
    const presented = function (now, frame) {
      if (media !== record) return;
      if (!rendering && el.videoWidth) {
        record.upT = frame && Number.isFinite(frame.mediaTime) ? frame.mediaTime : el.currentTime;
        uploadSource(el, el.videoWidth, el.videoHeight);
      }
      el.requestVideoFrameCallback(presented);
    };
    el.requestVideoFrameCallback(presented);
  }
  // A video that breaks while it plays stands still: the status line says why.
  el.addEventListener("error", function () {
    if (media !== record) return;
    console.error("Korvanel video", el.error);
    mediaLoadFailed(videoUnplayableText());
  });
  el.play().catch(function () {});
};
