// The media clock for the offline renderer: the live video pauses, and each
// rendered frame's recorded media time is shown by seeking a player to it:
// the live element of a video fed through a MediaSource, or a second muted
// copy of a video played from its object URL (a GIF decodes the frame for
// that time). Afterwards the copy goes and the live video plays on.
//
// A render is offline and has no deadline. For each recorded media time it
// waits for that time's own picture for as long as the player works,
// however slowly, and asks again (a seek to the time) when the player
// stands; no other picture ever takes its place because a wait ran out.
// Only a player broken for good ends the wait (one that broke again each
// time it was built anew, MEDIA_RENDER_REBUILDS times in a row, or a video
// that is no longer the background): the texture then keeps the last right
// picture for the rest of the render, and the render says so
// (mediaRenderFault).

// How the running render's waits stand: a new one at each pause, resume,
// new copy and end, so that a wait of a render that has ended stops.
// `level`: the asks of late (each doubles the time before the next);
// `calm`: pictures that came since the last ask; `rebuilds`: players built
// again since the last picture came; `shown`: the element and time-line
// time whose picture the texture holds; `broken`: the player broke for good.
function mediaRenderState() {
  return { level: 0, calm: 0, rebuilds: 0, shown: null, broken: false };
}
var mediaRender = mediaRenderState();

function mediaPause() {
  mediaRender = mediaRenderState();
  if (media && media.kind === "video") {
    media.el.pause();
    delete media.rendered;
  }
}

function mediaResume() {
  mediaRender = mediaRenderState();
  if (media && media.kind === "video") {
    delete media.rendered;
    if (media.line) media.line.aim = undefined;
    media.el.play().catch(function () {});
  }
}

// Whether the background video of this render broke for good: its frames
// from then on keep the last right picture.
function mediaRenderFault() {
  return mediaRender.broken;
}

// The words for the status line when the background video broke for good
// at rendered frame `frame` (counted from 1).
function mediaRenderFaultText(frame) {
  return tr("The background video stopped giving pictures at frame " + frame + ": from there on the export shows its last right picture.",
    "Das Hintergrundvideo hat ab Bild " + frame + " keine Bilder mehr geliefert: ab dort zeigt der Export sein letztes richtiges Bild.");
}

// Prepares the render's player: a video fed through a MediaSource has no
// second copy (a MediaSource opens in one element only), so the render
// seeks the live element, which stands paused meanwhile; a video played
// from its object URL gets a muted copy, which the render's first seek
// waits for.
var mediaPrepareRender = async function mediaPrepareRender() {
  mediaRender = mediaRenderState();
  const m = media;
  if (!m || m.kind !== "video") return;
  delete m.rendered;
  if (m.sourceBuffers) return;
  mediaEndRender();
  m.rel = makeVideo(m.url);
};

function mediaEndRender() {
  mediaRender = mediaRenderState();
  const m = media;
  if (!m || m.kind !== "video" || !m.rel) return;
  releaseVideo(m.rel);
  delete m.rel;
}

// A player that has done nothing for MEDIA_ASK_MS (and the page has drawn
// MEDIA_NEAR_FRAMES frames meanwhile: the engine tells of a picture
// presented at the page's next frame, which on a starved machine comes
// seconds later) stands, and is asked again: sought to the time once more.
// A seek that still runs is work (a fed video's seek decodes from the
// keyframe before, seconds on a busy machine, and an ask would start it
// anew): its player stands only after MEDIA_SEEKING_ASK_MS. Each ask waits
// twice as long as the one before, up to MEDIA_ASK_MAX_MS; the waits stay
// that long for the render, and halve again after MEDIA_CALM_PICTURES
// pictures that came without an ask.
var MEDIA_ASK_MS = 2000;
var MEDIA_SEEKING_ASK_MS = 30000;
var MEDIA_ASK_MAX_MS = 240000;
var MEDIA_NEAR_FRAMES = 3;
var MEDIA_CALM_PICTURES = 8;
// A player asked this many times for one picture in vain is built again.
var MEDIA_ASKS_PER_REBUILD = 4;
// A player that breaks is built again; one that broke this many times in a
// row without giving a picture between is broken for good.
var MEDIA_RENDER_REBUILDS = 2;
// How often the wait looks at a player that says nothing, and asks a
// player that has no picture to give (its decoder just flushed) again.
var MEDIA_LOOK_MS = 50;
var MEDIA_PICTURE_RETRY_MS = 20;
var MEDIA_SEEK_PAST = 0.0001;
// How far the engine's time of a picture may lie from the page's.
var MEDIA_PICTURE_SLACK = 0.0005;
// What the element does that the wait watches: any of these events is a
// sign of work (`progress`: the engine still fetches the file); these
// others only wake it (an engine sends them when it stops fetching).
var MEDIA_WORK_EVENTS = ["seeking", "seeked", "loadedmetadata", "loadeddata", "canplay", "canplaythrough", "waiting", "timeupdate",
  "durationchange", "resize", "emptied", "playing", "progress"];
var MEDIA_WAKE_EVENTS = ["stalled", "suspend"];

// The paused element's picture into the texture, upright, read back
// first: false when the player had none to give.
function mediaUploadChecked(m, el) {
  return uploadVideoFrame(el, el.videoWidth, el.videoHeight, m.turns, true);
}

// Where the render seeks `el` for media time `time` of video `m`: `at`, on
// the element's time line (a fed video's in the round it stands in, or the
// next one when that part has gone), and whether only the picture of that
// very time will do (`exact`: a media time the recording took from a
// picture presented, where the engine says which picture it presents).
// Within the pictures shown: at the very end of a stream the engine
// presents none.
function mediaRenderTarget(m, el, time) {
  const wanted = m.start + time + MEDIA_SEEK_PAST;
  const inStream = Math.min(wanted, m.end - 0.001, Number.isFinite(el.duration) ? el.duration - 0.001 : Infinity);
  return {
    at: m.line ? videoLineTime(m.line, inStream, el.currentTime) : inStream,
    exact: Boolean(m.frameCallbacks) && time > 0 && inStream === wanted
  };
}

// Watches the render's element `el`: the pictures it presents (where the
// engine says so) and the seeks it ends since `sought()`, whether it
// reported an error, and its work; each calls `wake`.
function mediaRenderWatch(el, wake) {
  const w = { el: el, events: 0, presented: 0, last: null, seeked: false, broke: false, stopped: false };
  const worked = function (event) {
    w.events++;
    if (event.type === "seeked") w.seeked = true;
    wake();
  };
  const broke = function () {
    w.broke = true;
    wake();
  };
  const frame = function (now, meta) {
    if (w.stopped) return;
    w.presented++;
    w.last = meta && Number.isFinite(meta.mediaTime) ? meta.mediaTime : el.currentTime;
    el.requestVideoFrameCallback(frame);
    wake();
  };
  for (const name of MEDIA_WORK_EVENTS) el.addEventListener(name, worked);
  for (const name of MEDIA_WAKE_EVENTS) el.addEventListener(name, wake);
  el.addEventListener("error", broke);
  if (typeof el.requestVideoFrameCallback === "function") el.requestVideoFrameCallback(frame);
  // A seek made now: only what the element presents and reports from here
  // on tells of its picture.
  w.sought = function () {
    w.last = null;
    w.seeked = false;
  };
  w.stop = function () {
    w.stopped = true;
    for (const name of MEDIA_WORK_EVENTS) el.removeEventListener(name, worked);
    for (const name of MEDIA_WAKE_EVENTS) el.removeEventListener(name, wake);
    el.removeEventListener("error", broke);
  };
  return w;
}

// What the element has done so far, as text: any change is a sign of work
// (besides what videoWork counts: its events, states and what it holds).
function mediaRenderWork(el, w) {
  const held = [];
  try {
    for (let i = 0; i < el.buffered.length; i++) held.push(el.buffered.start(i) + "-" + el.buffered.end(i));
  } catch (error) {
    // Nor does it hold anything.
  }
  return [videoWork(el, w.presented), w.events, el.readyState, el.networkState, el.seeking, el.videoWidth, held.join(",")].join(" ");
}

// Whether the element shows the picture sought at `target` since the last
// seek: where the engine says which picture it presents, the one presented
// last, when it is the one of that very time (`exact`), or else one the
// video shows at or before the time once the seek has ended; elsewhere
// whatever the seek ended on.
function mediaRenderShows(m, el, w, target) {
  if (!m.frameCallbacks || typeof el.requestVideoFrameCallback !== "function") return w.seeked && el.readyState >= 2;
  if (w.last === null) return false;
  if (target.exact) return Math.abs(w.last - (target.at - MEDIA_SEEK_PAST)) <= MEDIA_PICTURE_SLACK;
  return w.seeked && (!m.line || mediaRenderMayShow(m, w.last, target));
}

// Whether a picture the element presented at its time `at` may be the
// picture of time-line time `target.at`: one the video shows, at or before
// that time.
function mediaRenderMayShow(m, at, target) {
  return at <= target.at + 0.002 && (!m.line || videoShows(m, videoTimeOf(m, at)));
}

// A recorded media time is a picture's own, and no other picture takes
// its place: a player that ends this many seeks in a row on one other
// picture is built again, as one that broke (an engine whose seeks land
// there each time never gives that time's picture).
var MEDIA_SAME_ANSWERS = 3;

// Builds the render's player `el` of video `m` again: the copy anew from
// the object URL, the live element as the page builds a player again.
function mediaRenderRebuild(m, el, why) {
  if (el === m.rel) {
    console.warn("Korvanel export: the background video's copy is made again, since " + why);
    releaseVideo(el);
    m.rel = makeVideo(m.url);
  } else if (el === m.el) {
    videoRebuildNow(m, why + " while rendering");
  }
}

function mediaRenderBroke(render, why) {
  render.broken = true;
  console.error("Korvanel export: the background video " + why + "; the rest of the frames keep its last right picture");
}

// Puts the picture of media time `time` of video `m` into the texture: waits
// for it as long as the render's player works, asks it again when it
// stands, builds it again when it breaks or stands through its asks, and
// gives up only when it is broken for good (see the top of this file).
async function mediaRenderPicture(m, time) {
  const render = mediaRender;
  if (render.broken) return;
  let wakeUp = null;
  let woken = false;
  const wake = function () {
    woken = true;
    if (wakeUp) wakeUp();
  };
  const nap = function (ms) {
    return new Promise(function (resolve) {
      if (woken) {
        woken = false;
        return resolve();
      }
      const timer = setTimeout(function () { wakeUp(); }, ms);
      wakeUp = function () {
        clearTimeout(timer);
        wakeUp = null;
        woken = false;
        resolve();
      };
    });
  };
  let frames = 0;
  let waiting = true;
  const counted = function () {
    if (!waiting) return;
    frames++;
    requestAnimationFrame(counted);
  };
  requestAnimationFrame(counted);
  let w = null;
  let target = null;
  let sought = false;
  let work = "";
  let since = 0;
  let asks = 0;
  // The asks at which the player stood (those it answered with another
  // picture count apart, in `answers`).
  let stands = 0;
  // The broken element whose player is being built again.
  let rebuilding = null;
  // The picture the player stood on at the last asks, and at how many.
  let answer = null;
  let answers = 0;
  const seek = function (el) {
    w.sought();
    sought = true;
    el.currentTime = target.at;
  };
  try {
    for (;;) {
      if (render !== mediaRender) return;
      if (media !== m) return mediaRenderBroke(render, "is no longer the background");
      const el = m.rel || m.el;
      if (!w || w.el !== el) {
        // A new element (built again): it is sought anew. A fed video's
        // time stays where it was on the time line, which the feed of a
        // player built again follows.
        if (w) w.stop();
        w = mediaRenderWatch(el, wake);
        sought = false;
        work = "";
        if (!m.line) target = null;
      }
      if ((w.broke || el.error || (el === m.el && m.broken)) && rebuilding !== el) {
        if (render.rebuilds >= MEDIA_RENDER_REBUILDS) return mediaRenderBroke(render, "broke again each time its player was built anew");
        render.rebuilds++;
        // The page may have built it again already (its own answer to an
        // error): either way the wait goes on with the new element, once
        // there is one.
        rebuilding = el;
        mediaRenderRebuild(m, el, "it broke");
        continue;
      }
      if (!el.paused) el.pause();
      if (!target && (m.line || el.readyState >= 1)) {
        target = mediaRenderTarget(m, el, time);
        // Times that lie on one picture (past the end of the pictures
        // shown) keep the picture the texture has.
        if (render.shown && render.shown.el === el && render.shown.at === target.at) return;
      }
      if (target && m.line) m.line.aim = target.at;
      // A fed video is sought once it holds the time (an engine may never
      // end a seek to a time it did not hold when the seek began).
      if (target && !sought && (m.line ? videoBuffered(el, target.at) : el.readyState >= 1)) seek(el);
      let empty = false;
      if (sought && !el.seeking && mediaRenderShows(m, el, w, target)) {
        if (mediaUploadChecked(m, el)) {
          render.shown = { el: el, at: target.at };
          render.rebuilds = 0;
          if (!asks && ++render.calm >= MEDIA_CALM_PICTURES && render.level > 0) {
            render.level--;
            render.calm = 0;
          }
          return;
        }
        // The player has no picture to give (its decoder just flushed):
        // it is asked again soon, and sought again when it stands.
        empty = true;
      }
      const now = performance.now();
      const doing = mediaRenderWork(el, w);
      // A player that ended its seek on another picture than the one of
      // an exact time answered: it is asked again without a longer wait
      // (it is not slow), and its answer counts (MEDIA_SAME_ANSWERS).
      const standsOn = sought && target.exact && !empty && !el.seeking && w.seeked && w.last !== null && mediaRenderMayShow(m, w.last, target) ?
        w.last : null;
      const patience = standsOn !== null ? MEDIA_ASK_MS :
        Math.min(MEDIA_ASK_MAX_MS, (el.seeking ? MEDIA_SEEKING_ASK_MS : MEDIA_ASK_MS) * Math.pow(2, render.level));
      if (doing !== work) {
        work = doing;
        since = now;
        frames = 0;
      } else if (now - since >= patience && frames >= MEDIA_NEAR_FRAMES) {
        asks++;
        if (standsOn === null) {
          render.level++;
          stands++;
        }
        render.calm = 0;
        since = now;
        frames = 0;
        answers = standsOn !== null && standsOn === answer ? answers + 1 : standsOn !== null ? 1 : 0;
        answer = standsOn;
        if (answers >= MEDIA_SAME_ANSWERS) {
          if (render.rebuilds >= MEDIA_RENDER_REBUILDS) return mediaRenderBroke(render, "showed another picture than the one recorded at each seek, each time its player was built anew");
          render.rebuilds++;
          answers = 0;
          answer = null;
          mediaRenderRebuild(m, el, "it showed another picture than the one recorded at " + MEDIA_SAME_ANSWERS + " seeks");
          continue;
        }
        if (standsOn === null && stands % MEDIA_ASKS_PER_REBUILD === 0) {
          mediaRenderRebuild(m, el, "it stood still through " + MEDIA_ASKS_PER_REBUILD + " seeks");
          continue;
        }
        if (target) {
          console.warn("Korvanel export: the background video stands (" + videoState(el) + "); it is sought again");
          seek(el);
        }
      }
      await nap(empty ? MEDIA_PICTURE_RETRY_MS : MEDIA_LOOK_MS);
    }
  } finally {
    waiting = false;
    if (w) w.stop();
  }
}

// Shows the background medium at media time `time` (seconds, 0 or more,
// counted from the first picture a video shows). For a video, the
// picture of that time goes into the texture once: every frame recorded
// with the same media time (a video that stood while it was recorded)
// keeps it, since the element's picture, taken again, need not be the
// same one (the web view's player can present another one meanwhile, even
// one the video does not show).
var mediaSeek = async function mediaSeek(time) {
  const m = media;
  if (!m || !(time >= 0)) return;
  if (m.kind === "video") {
    if (m.rendered === time) return;
    await mediaRenderPicture(m, time);
    if (media === m) m.rendered = time;
    return;
  }
  if (m.busy && m.decoding) await m.decoding.catch(function () {});
  const index = gifIndex(m, time);
  if (index !== m.shown) await gifDecode(m, index);
  if (media !== m) return;
  m.fresh = false;
  uploadSource(m.canvas, m.canvas.width, m.canvas.height);
};
