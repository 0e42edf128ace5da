// The media clock for the offline renderer: the live video pauses, a second
// muted copy of it is seeked to each rendered frame's recorded media time
// (a GIF decodes the frame for that time), and afterwards the copy goes and
// the live video plays on.

var MEDIA_SEEK_WAIT_MS = 2000;
// A guard against an engine that never answers, not a limit a busy machine
// loading a playing video's second copy should meet.
var MEDIA_COPY_WAIT_MS = 120000;

// Elements whose last seek presented its picture since they last played
// (whatever they present next comes from a seek), with that seek's time
// and the picture's: { time, at }.
var seekSettled = new WeakMap();

function mediaPause() {
  if (media && media.kind === "video") {
    media.el.pause();
    seekSettled.delete(media.el);
    delete media.seekShown;
    delete media.rendered;
  }
}

function mediaResume() {
  if (media && media.kind === "video") {
    delete media.seekShown;
    delete media.rendered;
    if (media.line) media.line.aim = undefined;
    media.el.play().catch(function () {});
  }
}

// Prepares the seekable copy of a background video; rejects with "video"
// when it cannot be loaded. A video fed through a MediaSource has no second
// copy (a MediaSource opens in one element only): the render seeks the live
// element, which stands paused meanwhile.
var mediaPrepareRender = async function mediaPrepareRender() {
  const m = media;
  if (!m || m.kind !== "video") return;
  delete m.rendered;
  if (m.sourceBuffers) return;
  mediaEndRender();
  const el = makeVideo(m.url);
  try {
    await videoCopyReady(el, MEDIA_COPY_WAIT_MS);
  } catch (error) {
    releaseVideo(el);
    throw error;
  }
  if (media === m) m.rel = el;
  else releaseVideo(el);
};

// Resolves once the copy has its first picture; rejects with "video" on an
// error or when nothing came within `ms`.
function videoCopyReady(el, ms) {
  return new Promise(function (resolve, reject) {
    if (el.readyState >= 2) return resolve();
    const done = function (event) {
      clearTimeout(timer);
      el.removeEventListener("loadeddata", done);
      el.removeEventListener("error", done);
      if (event && event.type === "loadeddata") resolve();
      else reject(new Error("video"));
    };
    const timer = setTimeout(done, ms);
    el.addEventListener("loadeddata", done);
    el.addEventListener("error", done);
  });
}

function mediaEndRender() {
  const m = media;
  if (!m || m.kind !== "video" || !m.rel) return;
  releaseVideo(m.rel);
  delete m.rel;
}

// A seek that waits for the element to report it, at most `ms`, and then
// for it to present the picture sought (at most MEDIA_FRAME_WAIT_MS), where
// the engine says when it presents one: an element can report the seek
// while a picture taken from it is still the one from before. Resolves with
// the time of the picture presented for it (the time sought where the
// engine does not say), null when the seek was reported but no such picture
// was seen (or the element went on past it), undefined when the seek was
// not reported in time. `frameMs` replaces MEDIA_FRAME_WAIT_MS; a picture for which
// `shows(time)` says no (one fed but not shown, presented on the way to the
// one sought) is not the one sought. With `exact`, `time` lies
// MEDIA_SEEK_PAST after a picture's own time (a media time the recording
// took from a picture presented): another picture at or before it (one
// presented before the seek, or an engine that sought to another one)
// will do only when that one has not come MEDIA_FRAME_WAIT_MS and
// MEDIA_NEAR_FRAMES of the page's frames after the seek was reported (the
// engine tells of a picture presented at the page's next frame, which on a
// starved machine comes seconds later), or `frameMs` at most.
var MEDIA_FRAME_WAIT_MS = 500;
var MEDIA_NEAR_FRAMES = 3;
// A fed video decodes the pictures from the keyframe before the one sought
// on (a trimmed file's hidden ones among them), which on a busy machine
// takes seconds.
var MEDIA_FED_FRAME_WAIT_MS = 15000;
var MEDIA_SEEK_TRIES = 3;
var MEDIA_SEEK_PAST = 0.0001;
// How far the engine's time of a picture may lie from the page's.
var MEDIA_PICTURE_SLACK = 0.0005;
function seekVideo(el, time, ms, frameMs, shows, exact) {
  return new Promise(function (resolve) {
    let seeked = false;
    let presented = typeof el.requestVideoFrameCallback !== "function";
    let timer = 0;
    let frameTimer = 0;
    let done = false;
    let shownAt = presented ? time : null;
    // With `exact`: the last other picture that would do.
    let near = null;
    if (!el.paused) seekSettled.delete(el);
    const finish = function () {
      done = true;
      clearTimeout(timer);
      clearTimeout(frameTimer);
      el.removeEventListener("seeked", reported);
      if (shownAt === null && near !== null) {
        shownAt = near;
        seekSettled.set(el, { time: time, at: near });
      }
      resolve(seeked || shownAt !== null ? shownAt : undefined);
    };
    const longest = frameMs === undefined ? MEDIA_FRAME_WAIT_MS : frameMs;
    const waitFrame = function () {
      clearTimeout(frameTimer);
      frameTimer = setTimeout(finish, longest);
      if (near !== null) waitNear();
    };
    // Ends the wait once MEDIA_FRAME_WAIT_MS have passed and the page has
    // drawn MEDIA_NEAR_FRAMES frames since, whichever comes last.
    const waitNear = function () {
      let frames = 0;
      let timeUp = false;
      const ready = function () { if (!done && timeUp && frames >= MEDIA_NEAR_FRAMES) finish(); };
      const frame = function () {
        if (done) return;
        frames++;
        ready();
        if (!done) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      setTimeout(function () { timeUp = true; ready(); }, MEDIA_FRAME_WAIT_MS);
    };
    const reported = function () {
      seeked = true;
      if (presented) finish();
      else waitFrame();
    };
    // The picture presented for the seek lies at or before the time sought.
    // Right after playback, one presented by playback that went on until
    // the pause may come first: the first seek takes only a picture close
    // before the time sought (a video of few pictures a second waits for
    // its first seek). Later seeks take any picture at or before it, but
    // the last seek's picture presented once more when this seek went far
    // from it (the engine may present it again meanwhile).
    const before = seekSettled.get(el);
    const look = function (now, frame) {
      if (done) return;
      const at = frame && Number.isFinite(frame.mediaTime) ? frame.mediaTime : time;
      const stale = before ? at === before.at && Math.abs(time - before.time) > 0.25 : at < time - 0.5;
      // A picture past the one sought, presented once the seek is done:
      // the element went on past it (a seek made while it still played),
      // and the picture sought will not come.
      if (at > time + 0.002 && seeked && !stale) {
        finish();
        return;
      }
      if (at > time + 0.002 || stale || (shows && !shows(at))) {
        el.requestVideoFrameCallback(look);
        return;
      }
      if (exact && Math.abs(at - (time - MEDIA_SEEK_PAST)) > MEDIA_PICTURE_SLACK) {
        const first = near === null;
        near = at;
        if (seeked && first) waitFrame();
        el.requestVideoFrameCallback(look);
        return;
      }
      presented = true;
      shownAt = at;
      seekSettled.set(el, { time: time, at: at });
      if (seeked) finish();
    };
    if (!presented) el.requestVideoFrameCallback(look);
    el.addEventListener("seeked", reported);
    timer = setTimeout(finish, Math.max(0, ms));
    el.currentTime = time;
  });
}

// A video fed through a MediaSource holds a window of its time line: a
// seek outside it waits for the feed to bring that part again.
var MEDIA_REFEED_WAIT_MS = 30000;

// Resolves once the fed video `m` holds time-line time `time` (the feed is
// told to bring it), or after `ms`.
function videoHeld(m, time, ms) {
  m.line.aim = time;
  const until = performance.now() + ms;
  return new Promise(function (resolve) {
    const look = function () {
      if (media !== m || videoBuffered(m.el, time) || performance.now() > until) resolve();
      else setTimeout(look, 50);
    };
    look();
  });
}

var MEDIA_PICTURE_RETRY_MS = 20;

// The paused element's picture into the texture, upright, read back
// first: false when the player had none to give.
function mediaUploadChecked(m, el) {
  return uploadVideoFrame(el, el.videoWidth, el.videoHeight, m.turns, true);
}

// Puts the paused element's picture into the texture. A player whose
// decoder was just flushed (by the seek, or by the feed replacing what it
// had queued) can have no picture to give until it has decoded one again
// (see uploadVideoFrame), which on a starved machine takes seconds: it is
// asked again until it gives one, for as long as a seek's picture may take
// to come (MEDIA_FED_FRAME_WAIT_MS for a fed video), and sought in place
// once after MEDIA_FRAME_WAIT_MS, since a paused player may decode again
// only for a seek. After that the texture keeps what it had.
async function mediaTakePicture(m, el) {
  const start = performance.now();
  const ms = m.sourceBuffers ? MEDIA_FED_FRAME_WAIT_MS : MEDIA_FRAME_WAIT_MS;
  let sought = false;
  while (media === m && el.videoWidth && performance.now() - start < ms) {
    // Not while a seek runs: the player may then present pictures on the
    // way to the one sought.
    if (!el.seeking && mediaUploadChecked(m, el)) return;
    if (!sought && !el.seeking && performance.now() - start >= MEDIA_FRAME_WAIT_MS) {
      sought = true;
      el.currentTime = el.currentTime;
    }
    await new Promise(function (resolve) { setTimeout(resolve, MEDIA_PICTURE_RETRY_MS); });
  }
}

// Shows the background medium at media time `time` (seconds, 0 or more,
// counted from the first picture a video shows). For a video, the
// picture of that time goes into the texture once: every frame recorded
// with the same media time (a video that stood while it was recorded)
// keeps it, since the element's picture, taken again, need not be the
// same one (the web view's player can present another one meanwhile, even
// one the video does not show). A picture that did not come leaves the
// texture as it was, for every frame of that time.
var mediaSeek = async function mediaSeek(time) {
  const m = media;
  if (!m || !(time >= 0)) return;
  if (m.kind === "video") {
    if (m.rendered === time) return;
    const el = m.rel || m.el;
    // Within the pictures shown: at the very end of a stream the engine
    // presents none. A fed video is sought on its time line, in the round
    // playback stands in, or the next one when that part has gone.
    const wanted = m.start + time + MEDIA_SEEK_PAST;
    const inStream = Math.min(wanted, m.end - 0.001, Number.isFinite(el.duration) ? el.duration - 0.001 : Infinity);
    const at = m.line ? videoLineTime(m.line, inStream, el.currentTime) : inStream;
    // A media time the recording took from a picture presented is that
    // picture's own: only it will do.
    const exact = m.frameCallbacks && time > 0 && inStream === wanted;
    // Frames recorded on one video picture need no seek between them.
    if (el.currentTime !== at || !m.seekShown || m.seekShown.at !== at) {
      if (m.line) await videoHeld(m, at, MEDIA_REFEED_WAIT_MS);
      if (media !== m) return;
      // A fed video is sought again when the seek was done but the picture
      // sought did not show (the first seek after the pause can land while
      // it still plays); not when it holds nothing there or the engine does
      // not end the seek.
      let shown = null;
      for (let tries = m.line && videoBuffered(el, at) ? MEDIA_SEEK_TRIES : 1; tries > 0 && shown === null && media === m; tries--) {
        shown = await seekVideo(el, at, m.sourceBuffers ? MEDIA_REFEED_WAIT_MS : MEDIA_SEEK_WAIT_MS, m.sourceBuffers ? MEDIA_FED_FRAME_WAIT_MS : MEDIA_FRAME_WAIT_MS,
          m.line ? function (time) { return videoShows(m, videoTimeOf(m, time)); } : null, exact);
      }
      m.seekShown = { at: el.currentTime, shown: shown === undefined ? null : shown };
    }
    const shownAt = m.seekShown && m.seekShown.at === el.currentTime ? m.seekShown.shown : null;
    if (media !== m) return;
    m.rendered = time;
    // A fed video's element may show a picture fed but not shown (one
    // presented before the pause, or on the way to the one sought while
    // the decoder catches up): the texture keeps its picture unless the one
    // presented for the seek is known to be shown.
    if (m.line && (shownAt === null || !videoShows(m, videoTimeOf(m, shownAt)))) return;
    if (el.videoWidth) await mediaTakePicture(m, el);
    return;
  }
  if (m.busy && m.decoding) await m.decoding.catch(function () {});
  const index = gifIndex(m, time);
  if (index !== m.shown) await gifDecode(m, index);
  if (media !== m) return;
  m.fresh = false;
  uploadSource(m.canvas, m.canvas.width, m.canvas.height);
};
