// Background videos through a MediaSource in the editor's web view on Linux.
// Its media player reads an object URL through range requests that race
// once a file is larger than about 2 MiB: the decoder is handed bytes from
// the wrong place, and the video stops on one of its first pictures with a
// decoding error. A MediaSource gets every byte once and in order: the
// first video track of a WebM file (webm-video-track.js) or of an MP4 or
// QuickTime file (mp4-fragments.js), rewritten. Other engines, other files,
// and anything that cannot be fed this way play from the object URL.
//
// The MediaSource holds a window of the stream, not all of it: its buffers
// hold about 300 MB, and a video may be larger. Once more than
// VIDEO_HEAD_BYTES + VIDEO_AHEAD_BYTES of it is held, the feed keeps about
// VIDEO_AHEAD_BYTES ahead of the picture shown, removes what has played, and
// keeps the stream's first VIDEO_HEAD_BYTES for good, so that the loop
// finds its start there while the rest is fed again. A video that fits
// is simply held whole, and its loop is the element's own.

var VIDEO_AHEAD_BYTES = 48 * 1024 * 1024;
var VIDEO_HEAD_BYTES = 16 * 1024 * 1024;
// Pictures are removed once they lie this far behind the one shown, and
// only in runs of whole pieces of at least VIDEO_REMOVE_BYTES.
var VIDEO_BEHIND_SECONDS = 2;
var VIDEO_REMOVE_BYTES = 4 * 1024 * 1024;
// How often the feed looks at playback when the element says nothing.
var VIDEO_FEED_LOOK_MS = 250;

// The web view on Linux (WebKitGTK): WebKit without Chromium, on Linux.
function videoNeedsSourceBuffers() {
  const agent = String(navigator.userAgent || "");
  return typeof MediaSource === "function" && /AppleWebKit/.test(agent) && /Linux/.test(agent) && !/Chrome|Chromium|Edg/.test(agent);
}

// How a file goes into a MediaSource (see webmVideoFeed and
// mp4VideoFragments: { type, offset, start, end, turns, pieces() }), or
// null when it goes by its object URL: WebM files with VP8 or VP9 pictures,
// MP4 and QuickTime files with H.264 or HEVC pictures, when the engine's
// MediaSource takes that type. `facts.videoTrack` is set when the file is
// known to have a picture track, whether or not it can be fed.
var videoSourcePlan = async function videoSourcePlan(file, facts) {
  const head = await readSlice(file, 0, 8);
  const webm = head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3;
  const mp4 = head.length >= 8 && /^(ftyp|moov|mdat|free|skip|wide|pnot)$/.test(mp4Type(head, 4));
  if (!webm && !mp4) return null;
  const plan = webm ? await webmVideoFeed(file, facts) : await mp4VideoFragments(file, facts);
  return plan.type && MediaSource.isTypeSupported(plan.type) ? plan : null;
};

function sourceAppended(buffer) {
  return new Promise(function (resolve, reject) {
    const done = function (event) {
      buffer.removeEventListener("updateend", done);
      buffer.removeEventListener("error", done);
      if (event.type === "updateend") resolve();
      else reject(new Error("the video could not be appended"));
    };
    buffer.addEventListener("updateend", done);
    buffer.addEventListener("error", done);
  });
}

// Resolves when the element reports progress, a seek or a wait, or after
// `ms`, whichever comes first.
function videoFeedLook(el, ms) {
  return new Promise(function (resolve) {
    const events = ["timeupdate", "seeking", "waiting"];
    const done = function () {
      clearTimeout(timer);
      if (el) for (const name of events) el.removeEventListener(name, done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    if (el) for (const name of events) el.addEventListener(name, done);
  });
}

// Whether `time` lies in a range the element has buffered.
function videoBuffered(el, time) {
  try {
    for (let i = 0; i < el.buffered.length; i++) {
      if (el.buffered.start(i) <= time && time < el.buffered.end(i)) return true;
    }
  } catch (error) {
    // An element without a source holds nothing.
  }
  return false;
}

// Feeds `plan` into `source` once the element `el` has opened it and keeps
// the window of the stream around `el`'s playback (an element of none
// plays from 0). Each media piece of the plan says which times it holds
// (`start`, `end`), where its keyframes are (`keys`) and whether it begins
// with one (`keyStart`): only a range that ends at a keyframe is removed
// (what follows never needs what went), and the stream is fed again only
// from a piece that begins with one (after a jump the engine drops every
// picture up to the next keyframe).
//
// Resolves with the number of pieces that went in once the window is first
// full or the stream has ended; rejects when fewer than two went in. A
// piece that cannot be handed over after the first ones (the buffers are
// full, say) ends the stream where it stands: the video then loops over what
// it got. A piece the engine cannot read ends the stream with an error of
// the element instead.
function feedVideoSource(source, plan, el) {
  return new Promise(function (resolve, reject) {
    source.addEventListener("sourceopen", function () {
      videoFeed(source, plan, el, resolve, reject).catch(reject);
    }, { once: true });
  });
}

async function videoFeed(source, plan, el, filled, failed) {
  const buffer = source.addSourceBuffer(plan.type);
  if (plan.offset) buffer.timestampOffset = plan.offset;
  const closed = function () { return source.readyState === "closed"; };
  const append = async function (bytes) {
    buffer.appendBuffer(bytes);
    await sourceAppended(buffer);
  };
  const endStream = function () {
    try {
      if (source.readyState === "open") source.endOfStream();
    } catch (error) {
      console.warn("Korvanel video: the stream could not be ended", error);
    }
  };

  // The media pieces in the buffer, in stream order: { index, size, start,
  // end, keys, keyStart }. The first `head` pieces stay for good; until the
  // stream has given VIDEO_HEAD_BYTES and a piece that begins with a
  // keyframe, `head` is Infinity and nothing is removed.
  let held = [];
  let head = Infinity;
  let headEnd = Infinity;
  let headBytes = 0;
  let pieces = plan.pieces();
  let next = 0;            // the index of the stream's next media piece
  let ended = false;       // the stream has given its last piece this time round
  let stopped = false;     // no more can be fed: the video loops over what it holds
  let appended = 0;
  let reported = false;
  const report = function () {
    if (reported) return;
    reported = true;
    if (appended < 2) failed(new Error("the video could not be fed"));
    else filled(appended);
  };

  // The next piece of the stream, its bytes made or read: null at its end.
  const take = async function () {
    for (;;) {
      const step = await pieces.next();
      if (step.done) return null;
      const piece = step.value;
      if (piece.init) {
        if (appended) continue;
        return piece;
      }
      piece.index = next++;
      return piece;
    }
  };
  // Feeds the stream again from the first piece that begins with a
  // keyframe before `time` (the head's end when `time` lies in the head).
  const refeed = async function (time) {
    if (pieces.return) await pieces.return();
    try {
      buffer.remove(headEnd, Infinity);
      await sourceAppended(buffer);
    } catch (error) {
      if (closed()) return [];
      throw error;
    }
    held = held.filter(function (p) { return p.index < head; });
    pieces = plan.pieces();
    next = 0;
    ended = false;
    let run = [];
    for (;;) {
      const piece = await take();
      if (!piece) break;
      if (piece.index < head) continue;
      if (piece.keyStart) run = [];
      run.push(piece);
      if (time < headEnd || piece.end > time) break;
    }
    // These begin the stream anew: one of them that has to wait for room
    // does not start it again.
    for (const piece of run) piece.refed = true;
    return run;
  };
  // Hands a piece over; false when the buffers are full for now (the feed
  // tries again once playback has moved on and room has been made).
  const feedPiece = async function (piece) {
    const bytes = piece.bytes || await piece.load();
    try {
      await append(bytes);
    } catch (error) {
      // The engine could not read the first pieces: the video cannot play.
      if (closed() || appended < 2) throw error;
      const full = error && error.name === "QuotaExceededError";
      if (full && head !== Infinity) {
        piece.bytes = bytes;
        piece.full = true;
        return false;
      }
      console.warn(full ? "Korvanel video: the buffers are full; the video loops over what it holds" :
        "Korvanel video: only part of the video could be taken", error);
      stopped = true;
      endStream();
      return true;
    }
    appended++;
    if (piece.init) return true;
    // The engine has its own copy now (an init segment may be the plan's own).
    releaseBytes(bytes);
    piece.bytes = null;
    held.push({ index: piece.index, size: piece.size, start: piece.start, end: piece.end, keys: piece.keys, keyStart: piece.keyStart });
    if (head === Infinity) {
      if (headBytes >= VIDEO_HEAD_BYTES && piece.keyStart) {
        head = piece.index;
        headEnd = piece.start;
      }
      headBytes += piece.size;
    }
    return true;
  };
  // Removes the pieces that lie wholly before the last keyframe at least
  // VIDEO_BEHIND_SECONDS behind `time`, outside the head.
  const removeBehind = async function (time) {
    if (head === Infinity) return;
    // A stream that fits the window is held whole and loops as it is.
    let heldBytes = 0;
    for (const p of held) heldBytes += p.size;
    if (heldBytes <= VIDEO_HEAD_BYTES + VIDEO_AHEAD_BYTES) return;
    let key = -Infinity;
    let freed = 0;
    for (const p of held) {
      if (p.index < head) continue;
      for (const k of p.keys) if (k <= time - VIDEO_BEHIND_SECONDS) key = Math.max(key, k);
    }
    for (const p of held) if (p.index >= head && p.end <= key) freed += p.size;
    if (freed < VIDEO_REMOVE_BYTES) return;
    buffer.remove(headEnd, key);
    await sourceAppended(buffer);
    held = held.filter(function (p) { return p.index < head || p.end > key; });
    // A piece removed in part now holds only what lies from `key` on: a
    // seek into what went must find it gone and feed it again.
    for (const p of held) {
      if (p.index < head || p.start >= key) continue;
      p.start = key;
      p.keys = p.keys.filter(function (k) { return k >= key; });
    }
    // A removal opens an ended stream again; the element must still find
    // its end there.
    if (ended) endStream();
  };
  // Whether the playhead lies before what is held after the head (a loop
  // back to the start, or a render seeking back), so that the stream must
  // be fed again from there.
  const behindFeed = function (time) {
    if (head === Infinity || stopped) return false;
    const rest = held.filter(function (p) { return p.index >= head; });
    if (time < headEnd) return rest.length ? rest[0].index !== head : next > head;
    return rest.length > 0 && time < rest[0].start - 0.05 && !videoBuffered(el, time);
  };
  const aheadBytes = function (time) {
    let bytes = 0;
    for (const p of held) if (p.end > time) bytes += p.size;
    return bytes;
  };

  try {
    // Pieces taken from the stream and not yet handed over.
    let waiting = [];
    for (;;) {
      if (closed()) return;
      const time = el ? el.currentTime : 0;
      // A piece that waits for room gives way to a loop or a seek back.
      if ((!waiting.length || (waiting[0].full && !waiting[0].refed)) && behindFeed(time)) {
        for (const piece of waiting) releaseBytes(piece.bytes);
        waiting = await refeed(time);
        continue;
      }
      await removeBehind(time);
      if (!waiting.length && !ended && !stopped && aheadBytes(time) < VIDEO_AHEAD_BYTES) {
        let piece = null;
        try {
          piece = await take();
        } catch (error) {
          // Damage further on in the file ends the stream there, each time round.
          if (closed() || !appended) throw error;
          console.warn("Korvanel video: the stream ends where the file cannot be read", error);
        }
        if (closed()) return;
        if (piece) {
          waiting.push(piece);
        } else {
          ended = true;
          endStream();
        }
      }
      if (waiting.length && !stopped && (aheadBytes(time) < VIDEO_AHEAD_BYTES || appended < 2)) {
        if (await feedPiece(waiting[0])) waiting.shift();
        else await videoFeedLook(el, VIDEO_FEED_LOOK_MS);
        continue;
      }
      report();
      // A video held whole needs nothing more.
      if (head === Infinity && (ended || stopped)) return;
      await videoFeedLook(el, VIDEO_FEED_LOOK_MS);
    }
  } catch (error) {
    if (closed()) return;
    if (!reported) {
      reported = true;
      failed(error);
      return;
    }
    console.error("Korvanel video: the feed stopped", error);
    endStream();
  }
}
