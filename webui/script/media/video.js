// Video backgrounds: a muted video element playing the file, fed through a
// MediaSource where the engine needs that (video-source.js; the video then
// loops by being fed again after itself) or from an object URL (looping on
// its own). Where the engine offers per-frame callbacks, each presented
// frame goes into the background texture once; elsewhere the live loop
// uploads every frame.
//
// A video fed through a MediaSource brings what the engine's own player
// would have applied from the file: the pictures its edit list presents
// (`start` to `end`, in the stream's seconds: a trimmed file shows only
// those) and the quarter turns that show it upright.
//
// A chosen video is refused only on evidence that the web view cannot play
// it, never for being slow: the engine says no to its codec, the engine
// reports an error (a picture it cannot decode, a piece it cannot take),
// its picture has no size once its first data is in, or its picture stands
// still for VIDEO_STILL_MS while the engine holds the data that comes next.
// That time runs on the page's own pace (pacedClock): time in which the
// page itself did not run at its pace (a busy machine, a hidden window)
// does not count, since a decoder that waits for the processor is slow,
// not broken.
//
// Once a video has become the background it has shown that the web view
// plays it, and it is never refused again: a player that stands still for
// good or breaks is built again (rebuildVideo), the last picture staying
// in the texture meanwhile.

var VIDEO_STILL_MS = 10000;
// A look at the picture that comes later than this after the one before
// finds the page out of its pace, unless the page's usual gap between looks
// is long (a machine busy with the software preview): then a gap up to
// VIDEO_PACE_FACTOR times the usual one counts, never one over
// VIDEO_PACE_MAX_MS. The usual gap is the median of the last
// VIDEO_PACE_GAPS, so that a hidden window's one long gap never makes it.
var VIDEO_PACE_MS = 600;
var VIDEO_PACE_FACTOR = 2;
var VIDEO_PACE_MAX_MS = 2500;
var VIDEO_PACE_GAPS = 15;
var VIDEO_LOOK_MS = 200;
// What the element must hold past its position for a still picture to
// count against the video.
var VIDEO_HELD_SECONDS = 0.5;
// A playing picture that stands still this long (on the page's pace) is
// given a seek in place, which starts a stuck player again; each further
// one waits twice as long as the one before (a seek makes the engine decode
// again from the keyframe before, which on a busy machine takes seconds).
// After VIDEO_NUDGES of them it is reported once it stood still
// VIDEO_STILL_MS since the last.
var VIDEO_NUDGE_MS = 3000;
var VIDEO_NUDGES = 2;
// What the engine does while a nudge's seek runs and this soon after it
// ended (the picture shown again) is the seek's doing, not a sign that it
// works again.
var VIDEO_NUDGE_SETTLE_MS = 1500;
// A player that worked again after a nudge but comes to stand still again
// soon is given ever more time before the next one (a seek that starts it
// from its keyframe again may be what keeps a slow machine behind); the
// wait starts from VIDEO_NUDGE_MS again once the player worked this long
// since the last nudge, and never grows past VIDEO_NUDGE_MAX_MS.
var VIDEO_NUDGE_CALM_MS = 30000;
var VIDEO_NUDGE_MAX_MS = 48000;
// A player that stands on a round's last pictures this close to the end of
// what the video shows is nudged on to the next round's first picture.
var VIDEO_NUDGE_ON_SECONDS = 0.5;
// A playing video's player that nudges did not start again is built anew
// once it stood still VIDEO_STILL_MS after the last nudge; each time after
// that the wait doubles, up to VIDEO_REBUILD_MAX_MS, until the video has
// presented pictures for VIDEO_NUDGE_CALM_MS since.
var VIDEO_REBUILD_MAX_MS = 160000;
// The web view's player plays files from memory only up to about this
// size (see video-source.js): a larger one that cannot be fed is refused.
var VIDEO_OBJECT_URL_BYTES = 2 * 1024 * 1024;

// Thrown by a load that a newer choice of background has overtaken; it
// shows nothing.
var VIDEO_SUPERSEDED = "superseded";

function makeVideo(url, loop) {
  const el = document.createElement("video");
  el.defaultMuted = true;
  el.muted = true;
  el.loop = loop !== false;
  el.playsInline = true;
  el.setAttribute("playsinline", "");
  el.preload = "auto";
  el.src = url;
  return el;
}

// A clock of the page's own pace: each call gives the milliseconds counted
// so far, where a gap since the call before that is out of the page's pace
// (see VIDEO_PACE_MS) counts nothing.
function pacedClock() {
  let last = performance.now();
  let total = 0;
  const gaps = [];
  return function () {
    const now = performance.now();
    const gap = now - last;
    last = now;
    if (!(gap > 0)) return total;
    let usual = 0;
    if (gaps.length >= VIDEO_PACE_GAPS) {
      const sorted = gaps.slice().sort(function (a, b) { return a - b; });
      usual = sorted[sorted.length >> 1];
    }
    if (gap <= Math.max(VIDEO_PACE_MS, Math.min(VIDEO_PACE_MAX_MS, VIDEO_PACE_FACTOR * usual))) total += gap;
    gaps.push(gap);
    if (gaps.length > VIDEO_PACE_GAPS) gaps.shift();
    return total;
  };
}

// Whether the element has what it needs to show the next picture: it holds
// VIDEO_HELD_SECONDS past its position (a fed video), or plays a file the
// page holds whole (`local`) whose header the engine has read (before that
// a slow engine has shown nothing of what the file holds).
function videoHasData(el, local) {
  if (local) return el.readyState >= 1;
  return videoHeldAhead(el, el.currentTime) >= VIDEO_HELD_SECONDS;
}

// Starts a player that stands still again: a seek to where it stands, or
// to `time`.
var videoNudge = function videoNudge(el, when, time) {
  console.warn("Korvanel video: the picture stands still" + (when ? " " + when : "") + " (" + videoState(el) + "); the player is started again");
  el.currentTime = time === undefined ? el.currentTime : time;
  el.play().catch(function () {});
};

// What the element does, for the console.
function videoState(el) {
  const seconds = function (value) { return Number(value).toFixed(3); };
  return "at " + seconds(el.currentTime) + " s, ready " + el.readyState + ", held " + seconds(videoHeldAhead(el, el.currentTime)) + " s" +
    (el.seeking ? ", seeking" : "") + (el.paused ? ", paused" : "");
}

// Where a fed video that stands still is nudged to: where it stands, or,
// where a video with hidden pictures stands on the last pictures of a
// round, the next round's first picture shown when the element holds it.
// A seek in place there makes the engine decode the round from its
// keyframe up to that point and then the pictures hidden around the loop,
// the very stretch a slow machine stood in.
function videoNudgeTime(record, el) {
  const time = el.currentTime;
  const line = record.line;
  if (!line || !(line.length > 0) || !(record.hidden || record.end < Infinity)) return time;
  if (!(videoStreamTime(line, time) >= videoShownEnd(record) - VIDEO_NUDGE_ON_SECONDS)) return time;
  const next = record.start + (videoRound(line, time) + 1) * line.length;
  return videoHeldAhead(el, next) >= VIDEO_HELD_SECONDS ? next : time;
}

// Whether a player stands still for good, judged at each look: `look(step,
// holding)` takes the paced milliseconds since the look before and whether
// the element plays and holds what comes next, and gives "nudge" when the
// player is to be started again and "refuse" once the evidence is in (see
// VIDEO_NUDGE_MS), else null. `mark()` says what the engine has done so far
// (pictures presented, its clock, the pictures it rendered or dropped): any
// change is a sign of work, slow as it may be, and starts the count anew.
// `stillMs()`, where given, replaces VIDEO_STILL_MS; `restart()` begins
// the count anew (a player built again). `clock()`, where given, is the
// element's clock: one that moves on by VIDEO_SETTLE_PROGRESS_SECONDS after
// a nudge's seek ended plays again, however soon after the seek. With
// `seekPatience` (a playing video's judge), a seek the element runs is the
// engine at work for that many paced milliseconds: on a starved machine a
// seek (a nudge's, a player's first one after it was built again) decodes
// from the keyframe before for many seconds, and a nudge meanwhile would
// only start it anew. A seek that runs longer stands still.
var VIDEO_SETTLE_PROGRESS_SECONDS = 0.25;
var VIDEO_SEEK_PATIENCE_MS = 30000;
function stillJudge(mark, stillMs, clock, seekPatience) {
  let last = null;
  let still = 0;
  let nudges = 0;
  let nudgedAt = 0;
  let settledAt = 0;
  // The clock where the last nudge's seek ended, null until then.
  let settledClock = null;
  // Nudges given of late (see VIDEO_NUDGE_CALM_MS), and the paced time
  // since the last.
  let level = 0;
  let calm = 0;
  const wait = function (count) { return Math.min(VIDEO_NUDGE_MAX_MS, VIDEO_NUDGE_MS * Math.pow(2, count)); };
  let next = VIDEO_NUDGE_MS;
  // Paced time the element's current seek has run.
  let seekingFor = 0;
  return {
    // `seeking`: the element still runs a seek.
    look: function (step, holding, seeking) {
      seekingFor = seeking ? seekingFor + step : 0;
      if (seekPatience && holding && seeking && seekingFor < seekPatience) {
        // What the engine does while the seek runs is the seek's doing.
        last = mark();
        if (nudges > 0) {
          settledAt = still;
          settledClock = null;
        }
        return null;
      }
      const now = mark();
      if (nudges > 0 && seeking) {
        settledAt = still + step;
        settledClock = null;
      } else if (nudges > 0 && settledClock === null && clock) {
        settledClock = clock();
      }
      const settling = nudges > 0 && (seeking || still - settledAt < VIDEO_NUDGE_SETTLE_MS);
      const played = settling && settledClock !== null && clock() - settledClock >= VIDEO_SETTLE_PROGRESS_SECONDS;
      if (!holding || (now !== last && (!settling || played))) {
        // Only time the player works (or waits for its data) is calm.
        calm += step;
        if (calm >= VIDEO_NUDGE_CALM_MS) level = 0;
        last = now;
        still = 0;
        nudges = 0;
        nudgedAt = 0;
        settledAt = 0;
        next = wait(level);
        return null;
      }
      last = now;
      still += step;
      if (nudges >= VIDEO_NUDGES) return still - nudgedAt >= (stillMs ? stillMs() : VIDEO_STILL_MS) ? "refuse" : null;
      if (still < next) return null;
      nudges++;
      level++;
      calm = 0;
      nudgedAt = settledAt = still;
      settledClock = null;
      next = still + wait(level);
      return "nudge";
    },
    still: function () { return still; },
    restart: function () {
      last = null;
      settledClock = null;
      seekingFor = 0;
      still = 0;
      nudges = 0;
      nudgedAt = 0;
      settledAt = 0;
      calm = 0;
      next = wait(level);
    }
  };
}

// What an element's engine has done so far, for stillJudge: `presented`
// pictures, its clock, and the pictures it rendered or dropped.
function videoWork(el, presented) {
  let rendered = "";
  try {
    const quality = typeof el.getVideoPlaybackQuality === "function" ? el.getVideoPlaybackQuality() : null;
    if (quality) rendered = quality.totalVideoFrames + "/" + quality.droppedVideoFrames;
  } catch (error) {
    // An element without a source has done nothing.
  }
  return presented + ":" + el.currentTime + ":" + rendered;
}

// Counts the pictures an element presents (where the engine says when it
// presents one): `presented`, each one that differs from the one before,
// and `pictures`, the distinct ones that `shows(time)` says the video
// shows; calls `seen` after each; `stop()` ends the count.
function pictureCount(el, seen, shows) {
  const count = { pictures: 0, presented: 0, callbacks: typeof el.requestVideoFrameCallback === "function", stopped: false, last: null, before: null };
  const presented = function (now, frame) {
    if (count.stopped) return;
    const time = frame && Number.isFinite(frame.mediaTime) ? frame.mediaTime : el.currentTime;
    if (time !== count.before) count.presented++;
    count.before = time;
    if (time !== count.last && (!shows || shows(time))) {
      count.last = time;
      count.pictures++;
    }
    el.requestVideoFrameCallback(presented);
    seen();
  };
  if (count.callbacks) el.requestVideoFrameCallback(presented);
  count.stop = function () { count.stopped = true; };
  return count;
}

// Resolves once a playing element's picture moves: a second picture that
// `shows(time)` says the video shows presented (or, without frame
// callbacks, its time moved on after its first data). Rejects on evidence
// that it cannot be played (see the top of this file), and with
// VIDEO_SUPERSEDED once `current()` says the load is no longer wanted.
function videoStarts(el, facts, local, current, shows) {
  return new Promise(function (resolve, reject) {
    // Looked at on a timer and whenever the element reports progress.
    const count = pictureCount(el, function () { look(); }, shows);
    const clock = pacedClock();
    let counted = clock();
    const judge = stillJudge(function () { return videoWork(el, count.presented); }, null, function () { return el.currentTime; });
    let from = null;
    let done = false;
    const finish = function (error) {
      done = true;
      count.stop();
      clearInterval(looks);
      el.removeEventListener("timeupdate", look);
      el.removeEventListener("error", broke);
      el.removeEventListener("loadedmetadata", sized);
      el.removeEventListener("loadeddata", sized);
      if (error) reject(error);
      else resolve();
    };
    const refuse = function (why, text) {
      console.error("Korvanel video", why);
      finish(new Error(text || videoUnplayableText()));
    };
    const broke = function () { refuse(el.error || "error"); };
    // A picture track the engine cannot decode gives no picture size either.
    const sized = function (event) {
      if (el.videoWidth) return;
      if (!facts.videoTrack) refuse("no picture track", "no video track");
      else if (event.type === "loadeddata") refuse("the picture has no size");
    };
    const look = function () {
      if (done) return;
      const now = clock();
      const step = now - counted;
      counted = now;
      if (!current()) return finish(new Error(VIDEO_SUPERSEDED));
      if (el.readyState >= 2 && from === null) from = el.currentTime;
      // A short video that has already played to its end moved too.
      const moving = count.callbacks ? count.pictures >= 2 : from !== null && el.currentTime !== from;
      if ((moving || (el.ended && count.pictures > 0)) && el.videoWidth) return finish(null);
      // A player that stands with what it needs is started again, as a
      // playing one is (watchStill), and refused once that did not help.
      const verdict = judge.look(step, !el.paused && videoHasData(el, local), el.seeking);
      if (verdict === "refuse") return refuse("the picture did not move (" + videoState(el) + ")");
      if (verdict === "nudge") videoNudge(el, "while it loads");
    };
    const looks = setInterval(look, VIDEO_LOOK_MS);
    el.addEventListener("timeupdate", look);
    el.addEventListener("error", broke);
    el.addEventListener("loadedmetadata", sized);
    el.addEventListener("loadeddata", sized);
    if (el.error) broke();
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

// Whether the picture at stream time `time` is one the video shows. The
// pictures fed but not shown lie at least MP4_HIDDEN_MS before `start` or
// from `end` on (see mp4LayOut); times on the engine's side may round a
// little off the page's.
var VIDEO_TIME_SLACK = 0.0001;
function videoShows(record, time) {
  return time >= record.start - VIDEO_TIME_SLACK && time < record.end - VIDEO_TIME_SLACK;
}

// How far the element's clock may lag the picture it presents, at the
// least: on a busy machine the engine's clock can read a tenth of a second
// or more behind the picture just presented, and the page allows twice the
// lag it has seen of late, but never more than VIDEO_CLOCK_SLACK_MAX: on a
// starved machine the clock can read seconds behind (the engine brings it
// up to date late), and a margin that large would keep every picture of a
// round out of the texture.
var VIDEO_CLOCK_SLACK = 0.02;
var VIDEO_CLOCK_SLACK_MAX = 0.5;

// Whether the element may present a picture fed but not shown by the time
// the page takes its picture after being told of `time` (its time line's):
// its player goes on meanwhile, and after a round's last pictures shown come
// the next round's hidden ones. A player presents no picture later than
// its clock, so while the clock stands in the pictures shown of `time`'s
// round, short of those that follow, it shows none of them. A player never
// goes back either: once it has presented `time`, it stands at least there,
// whatever an older clock reading says, and past the hidden pictures
// before `time` in its round.
function videoMayShowHidden(record, time) {
  if (!record.line || !record.hidden) return false;
  const line = record.line;
  const clock = record.el.currentTime;
  record.clockLag = Math.max(0.9 * (record.clockLag || 0), time - clock);
  const round = videoRound(line, time);
  const clockRound = videoRound(line, clock);
  if (clockRound > round) return true;
  const at = clockRound < round ? videoStreamTime(line, time) : Math.max(videoStreamTime(line, clock), videoStreamTime(line, time));
  const margin = Math.max(VIDEO_CLOCK_SLACK, Math.min(VIDEO_CLOCK_SLACK_MAX, 2 * record.clockLag));
  return !videoShows(record, at) || at >= videoShownEnd(record) - margin;
}

// Whether the picture the element presents at its time `at` goes into the
// background texture while the video plays: a picture the video shows,
// never where a hidden one may already show, and none while the element
// runs a seek (a nudge's, a loop's): the web view then presents what the
// decoder it flushes still puts out, on a busy machine even a broken
// picture. The texture keeps the last picture until the seek has ended,
// or for VIDEO_SEEK_HOLD_MS at most: pictures presented on through a seek
// that never ends are taken again rather than freezing the background.
var VIDEO_SEEK_HOLD_MS = 30000;
function videoTakesPicture(record, el, at) {
  if (!el.seeking) record.seekingSince = 0;
  else if (!record.seekingSince) record.seekingSince = performance.now();
  if (record.seekingSince && performance.now() - record.seekingSince < VIDEO_SEEK_HOLD_MS) return false;
  if (!el.videoWidth) return false;
  return videoShows(record, videoTimeOf(record, at)) && !videoMayShowHidden(record, at);
}

// Puts the picture the element presents at its time `at` into the texture
// where videoTakesPicture lets it.
function videoTakePicture(record, el, at) {
  if (!videoTakesPicture(record, el, at)) return;
  record.upT = videoTimeOf(record, at);
  uploadVideo(record, el);
}

// The stream time where a fed video's round stops showing pictures: the
// edit's end, or the round's end where the edit runs to the stream's.
function videoShownEnd(record) {
  const line = record.line;
  return Math.min(record.end, line.length > 0 ? line.lead + line.length : Infinity);
}

// The stream time of the picture at the element's time `time`.
function videoTimeOf(record, time) {
  return record.line ? videoStreamTime(record.line, time) : time;
}

// Puts the element's picture into the background texture, upright, where
// the player has one to give.
function uploadVideo(record, el) {
  uploadVideoFrame(el, el.videoWidth, el.videoHeight, record.turns);
}

// The file as a Blob for an object URL: a file read from the native side a
// slice at a time is fetched whole for that.
async function videoBlob(file) {
  return typeof file.whole === "function" ? file.whole() : file;
}

// Loads a video as the moving background; rejects when it cannot be played
// or has no picture, leaving the previous background, and with
// VIDEO_SUPERSEDED once `current()` says a newer choice has taken over.
var loadVideo = async function loadVideo(file, current) {
  current = current || function () { return true; };
  const facts = { videoTrack: false, type: null };
  const web = videoNeedsSourceBuffers();
  let plan = null;
  if (web) {
    plan = await videoSourcePlan(file, facts).catch(function (error) {
      if (error && error.slotRead) throw error;
      console.warn("Korvanel video: not fed through a MediaSource", error);
      return null;
    });
    // What the engine says it cannot play, and what its player cannot play
    // from memory, is refused at once.
    if (!plan && !engineTakes(facts.type)) {
      console.error("Korvanel video", "the web view does not play " + facts.type);
      throw new Error(videoUnplayableText());
    }
    if (!plan && file.size > VIDEO_OBJECT_URL_BYTES) {
      console.error("Korvanel video", "too large to play from memory without a MediaSource", facts.type);
      throw new Error(videoUnplayableText());
    }
  }
  if (!current()) throw new Error(VIDEO_SUPERSEDED);
  const source = plan ? new MediaSource() : null;
  const url = URL.createObjectURL(source || await videoBlob(file));
  const el = makeVideo(url, !source);
  const line = source ? videoTimeLine() : null;
  const shown = {
    start: plan ? plan.start : 0, end: plan ? plan.end : Infinity, turns: plan ? plan.turns : 0, hidden: Boolean(plan && plan.hidden),
    lead: plan && plan.lead !== undefined ? plan.lead : plan ? plan.start : 0
  };
  if (source) {
    // A video none of which could be fed fails like an unplayable one.
    feedVideoSource(source, plan, el, line).catch(function (error) {
      console.error("Korvanel video", error);
      el.dispatchEvent(new Event("error"));
    });
  }
  // The plan stays with the record (a player built again is fed from it),
  // not with this function's callbacks.
  const feedPlan = plan;
  plan = null;
  // Playback begins at the first picture fed (the keyframe a trimmed
  // file's pictures need, or the first after the B-frames' delay): an
  // element that stands before the first picture it holds does not play,
  // and one sought past the keyframe decodes the pictures before without a
  // sign of it. It plays on through those not shown to the first shown.
  if (shown.lead > 0) {
    el.addEventListener("loadedmetadata", function () {
      if (el.currentTime < shown.lead) el.currentTime = shown.lead;
    }, { once: true });
  }
  el.play().catch(function () {});
  try {
    await videoStarts(el, facts, !source, current, line ? function (time) { return videoShows(shown, videoTimeOf({ line: line }, time)); } : null);
    // A recording or render that began meanwhile keeps its background: the
    // new one waits, paused, until the export is done.
    if (mediaHeld()) {
      el.pause();
      while (mediaHeld() && current()) await new Promise(function (resolve) { setTimeout(resolve, VIDEO_LOOK_MS); });
      if (!current()) throw new Error(VIDEO_SUPERSEDED);
      el.play().catch(function () {});
    }
  } catch (error) {
    releaseVideo(el);
    URL.revokeObjectURL(url);
    throw error;
  }
  clearMedia();
  const record = {
    kind: "video", el: null, url: url, upT: shown.start, frameCallbacks: typeof el.requestVideoFrameCallback === "function",
    sourceBuffers: Boolean(source), start: shown.start, end: shown.end, turns: shown.turns, hidden: shown.hidden, line: line, clock: pacedClock(),
    pictures: 0, plan: feedPlan, rebuilds: 0, rebuilt: 0
  };
  media = record;
  videoAttach(record, el);
};

// Makes `el` the element of the video background `record`: each picture it
// presents goes into the texture once (where the engine says when it
// presents one), a fed video whose feed could not go on loops over what it
// holds, and an error of the element has its player built again. Nothing
// of it acts once the record is no longer the background or has another
// element.
function videoAttach(record, el) {
  record.el = el;
  const mine = function () { return media === record && record.el === el; };
  if (record.frameCallbacks) {
    const presented = function (now, frame) {
      if (!mine()) return;
      const at = frame && Number.isFinite(frame.mediaTime) ? frame.mediaTime : el.currentTime;
      // A picture presented again (after a seek in place) is no new one.
      if (at !== record.lastPicture) record.pictures++;
      record.lastPicture = at;
      if (!rendering) videoTakePicture(record, el, at);
      el.requestVideoFrameCallback(presented);
    };
    el.requestVideoFrameCallback(presented);
  }
  if (record.line) {
    el.addEventListener("ended", function () {
      if (!mine() || rendering || record.line.restart === null) return;
      el.currentTime = record.line.restart;
      el.play().catch(function () {});
    });
  }
  el.addEventListener("error", function () {
    if (!mine()) return;
    console.error("Korvanel video: the player broke", el.error);
    videoBroke(record);
  });
}

// A playing video whose element broke: its player is built again at once
// the first time, later once the still judge's growing wait has passed
// (watchStill counts a broken player as one that stands still).
function videoBroke(m) {
  m.broken = true;
  if (!m.rebuilds) videoRebuildNow(m, "it broke");
}

// Builds the player of `m` again now, counted for the growing waits.
function videoRebuildNow(m, why) {
  m.rebuilds = (m.rebuilds || 0) + 1;
  m.rebuilt = (m.rebuilt || 0) + 1;
  m.worked = 0;
  m.broken = false;
  if (m.judge) m.judge.restart();
  rebuildVideo(m, why);
}

// Builds the player of the video background `m` again: a new element (and,
// for a fed video, a new MediaSource fed from the keyframe before where
// the old one stood, in the same round of the same time line), started
// as a new video is. The old one is released at once. The texture keeps
// the last picture until the new player presents one the video shows.
// A fed video that stood on a round's last pictures goes on from the next
// round's first picture (see videoNudgeTime).
var rebuildVideo = function rebuildVideo(m, why) {
  if (media !== m) return;
  const old = m.el;
  console.warn("Korvanel video: the player is built again, since " + why + " (" + videoState(old) + ")");
  const stood = old.currentTime;
  delete m.clockLag;
  let el;
  if (m.sourceBuffers) {
    const source = new MediaSource();
    const url = URL.createObjectURL(source);
    const line = Object.assign(videoTimeLine(), { length: m.line.length, lead: m.line.lead });
    const from = videoRebuildTime(m, stood);
    el = makeVideo(url, false);
    m.line = line;
    feedVideoSource(source, m.plan, el, line, from).catch(function (error) {
      console.error("Korvanel video: the player built again could not be fed", error);
      el.dispatchEvent(new Event("error"));
    });
    releaseVideo(old);
    URL.revokeObjectURL(m.url);
    m.url = url;
  } else {
    el = makeVideo(m.url);
    el.addEventListener("loadedmetadata", function () {
      if (stood > 0 && stood < el.duration) el.currentTime = stood;
    }, { once: true });
    releaseVideo(old);
  }
  videoAttach(m, el);
  // A render pauses the video itself and plays it again when it ends.
  if (!rendering) el.play().catch(function () {});
};

// Where a fed video's player built again goes on, on its time line: where
// the old one stood, or, where it stood on a round's last pictures (see
// videoNudgeTime), the next round's first picture shown.
function videoRebuildTime(m, time) {
  const line = m.line;
  if (!(line.length > 0) || !(m.hidden || m.end < Infinity)) return time;
  if (!(videoStreamTime(line, time) >= videoShownEnd(m) - VIDEO_NUDGE_ON_SECONDS)) return time;
  return m.start + (videoRound(line, time) + 1) * line.length;
}

// Once per live frame, for the video background: keeps it looping, starts
// it again when it stands still, and uploads its picture where the engine
// has no frame callbacks.
function videoLive(m, dt) {
  const el = m.el;
  if (!m.sourceBuffers) keepLooping(m, el, dt);
  watchStill(m, el);
  if (m.frameCallbacks) return;
  if (el.readyState >= 2) videoTakePicture(m, el, el.currentTime);
}

// A video playing from its object URL that stands still at its end for a
// second is started again from its beginning: the web view's media player
// can miss the jump back when the machine is busy, which would freeze the
// background for good.
var LOOP_STALL_SECONDS = 1;
function keepLooping(m, el, dt) {
  const at = el.currentTime;
  if (el.paused || at !== m.lastTime || !(el.duration - at < 0.25)) {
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

// How many seconds from `time` on the feed of a fed video has handed to
// its element. Where the element holds less (the engine let part of it
// go), the player stands in a gap that no feed will fill: it stands still
// with what comes next as far as the page can tell, and is recovered as a
// player that stands still is.
function videoFedAhead(m, time) {
  return m.line && typeof m.line.fedAhead === "function" ? m.line.fedAhead(time) : 0;
}

// A playing video whose picture stands still while the element holds what
// comes next: every VIDEO_NUDGE_MS on the page's pace it is given a seek
// in place, and once VIDEO_NUDGES of them did not start it again its
// player is built again (rebuildVideo), after a wait that grows with each
// rebuild until the video has presented pictures for VIDEO_NUDGE_CALM_MS.
// A broken player stands still for good. Time of a render, which seeks
// the video itself, does not count.
function watchStill(m, el) {
  if (!m.clock) m.clock = pacedClock();
  if (!m.judge) {
    m.judge = stillJudge(function () { return videoWork(m.el, m.pictures); }, function () {
      return Math.min(VIDEO_REBUILD_MAX_MS, VIDEO_STILL_MS * Math.pow(2, m.rebuilds || 0));
    }, function () { return m.el.currentTime; }, VIDEO_SEEK_PATIENCE_MS);
  }
  const now = m.clock();
  const step = now - (m.counted === undefined ? now : m.counted);
  m.counted = now;
  // The time up to each new picture counts as worked where pictures came
  // no further apart than a nudge waits, whatever the video's frame rate
  // and the page's.
  m.sincePicture = (m.sincePicture || 0) + step;
  if (m.pictures !== m.workedAt) {
    m.workedAt = m.pictures;
    if (m.sincePicture < VIDEO_NUDGE_MS) m.worked = (m.worked || 0) + m.sincePicture;
    m.sincePicture = 0;
    if (m.worked >= VIDEO_NUDGE_CALM_MS) m.rebuilds = 0;
  }
  const holding = !rendering && (m.broken || (!el.paused && (videoHasData(el, !m.sourceBuffers) || videoFedAhead(m, el.currentTime) >= VIDEO_HELD_SECONDS)));
  const verdict = m.judge.look(step, holding, !m.broken && el.seeking);
  if (verdict === "nudge" && !m.broken) videoNudge(el, "", m.sourceBuffers ? videoNudgeTime(m, el) : undefined);
  if (verdict === "refuse") videoRebuildNow(m, m.broken ? "it broke again" : "it stood still after " + VIDEO_NUDGES + " nudges");
}
