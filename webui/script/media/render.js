// The media clock for the offline renderer: the live video pauses, a second
// muted copy of it is seeked to each rendered frame's recorded media time
// (a GIF decodes the frame for that time), and afterwards the copy goes and
// the live video plays on.

var MEDIA_SEEK_WAIT_MS = 2000;

function mediaPause() {
  if (media && media.kind === "video") media.el.pause();
}

function mediaResume() {
  if (media && media.kind === "video") media.el.play().catch(function () {});
}

// Prepares the seekable copy of a background video; rejects with "video"
// when it cannot be loaded. A video fed through a MediaSource has no second
// copy (a MediaSource opens in one element only): the render seeks the live
// element, which stands paused meanwhile.
var mediaPrepareRender = async function mediaPrepareRender() {
  const m = media;
  if (!m || m.kind !== "video" || m.sourceBuffers) return;
  mediaEndRender();
  const el = makeVideo(m.url);
  try {
    await videoFirstData(el, "video");
  } catch (error) {
    releaseVideo(el);
    throw error;
  }
  if (media === m) m.rel = el;
  else releaseVideo(el);
};

function mediaEndRender() {
  const m = media;
  if (!m || m.kind !== "video" || !m.rel) return;
  releaseVideo(m.rel);
  delete m.rel;
}

function seekVideo(el, time) {
  return new Promise(function (resolve) {
    let timer = 0;
    const done = function () {
      clearTimeout(timer);
      el.removeEventListener("seeked", done);
      resolve();
    };
    el.addEventListener("seeked", done);
    timer = setTimeout(done, MEDIA_SEEK_WAIT_MS);
    el.currentTime = time;
  });
}

// Shows the background medium at media time `time` (seconds, 0 or more).
var mediaSeek = async function mediaSeek(time) {
  const m = media;
  if (!m || !(time >= 0)) return;
  if (m.kind === "video") {
    const el = m.rel || m.el;
    await seekVideo(el, time + 0.0001);
    if (media !== m) return;
    if (el.videoWidth) uploadSource(el, el.videoWidth, el.videoHeight);
    return;
  }
  if (m.busy && m.decoding) await m.decoding.catch(function () {});
  const index = gifIndex(m, time);
  if (index !== m.shown) await gifDecode(m, index);
  if (media !== m) return;
  m.fresh = false;
  uploadSource(m.canvas, m.canvas.width, m.canvas.height);
};
