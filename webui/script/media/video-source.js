// Background videos through a MediaSource in the editor's web view on Linux.
// Its media player reads an object URL through range requests that race
// once a file is larger than about 2 MiB: the decoder is handed bytes from
// the wrong place, and the video stops on one of its first pictures with a
// decoding error. A MediaSource gets every byte once and in order: the
// first video track of a WebM file (webm-video-track.js) or of an MP4 or
// QuickTime file (mp4-fragments.js), rewritten. Other engines, other files,
// and anything that cannot be fed this way play from the object URL.
//
// The video loops without ever seeking: the stream is fed again after
// itself, each round of it `length` seconds later on the element's time
// line than the one before (the source buffer's timestamp offset moves
// it). A seek makes the engine's player flush and start decoding again,
// which holds the picture for a second or more on a busy machine; a round
// that follows the one before is decoded on without a break, and every
// round starts decoding at its keyframe. What a round holds before its
// first picture and after its last (a trimmed file's pictures the edit
// leaves out) the plan gives times of its own that the page never shows
// (see mp4-fragments.js).
//
// The MediaSource holds a window of that time line, not all of it: about
// VIDEO_AHEAD_SECONDS and at most VIDEO_AHEAD_BYTES ahead of the picture
// shown; what has played is removed once it lies VIDEO_BEHIND_SECONDS
// behind. A stream of at most VIDEO_KEEP_BYTES is kept in the page after
// its first round and fed again from there; a larger one is read from the
// file again for each round.

var VIDEO_AHEAD_BYTES = 48 * 1024 * 1024;
var VIDEO_AHEAD_SECONDS = 12;
// Pictures are removed once they lie this far behind the one shown, and
// only in runs of whole pieces of at least VIDEO_REMOVE_BYTES or
// VIDEO_REMOVE_SECONDS.
var VIDEO_BEHIND_SECONDS = 2;
var VIDEO_REMOVE_BYTES = 4 * 1024 * 1024;
var VIDEO_REMOVE_SECONDS = 10;
// How far before a kept piece's first picture a removal ends: times on the
// engine's side may round below the page's.
var VIDEO_REMOVE_MARGIN = 0.001;
var VIDEO_KEEP_BYTES = 32 * 1024 * 1024;
// How often the feed looks at playback when the element says nothing.
var VIDEO_FEED_LOOK_MS = 250;
// The duration a fed video's time line is given: the rounds go on for
// ever, and an element whose duration is not known may refuse to seek.
var VIDEO_LINE_SECONDS = 1e7;
// Looks with full buffers and playback at their end before the feed stops.
var VIDEO_FULL_LOOKS = 8;
// Pieces handed over this close after one another count as one stretch.
var VIDEO_FED_JOIN_SECONDS = 0.05;

// The web view on Linux (WebKitGTK): WebKit without Chromium, on Linux.
function videoNeedsSourceBuffers() {
  const agent = String(navigator.userAgent || "");
  return typeof MediaSource === "function" && /AppleWebKit/.test(agent) && /Linux/.test(agent) && !/Chrome|Chromium|Edg/.test(agent);
}

// How a file goes into a MediaSource (see webmVideoFeed and
// mp4VideoFragments: { type, offset, start, end, turns, pieces() }), or
// null when it goes by its object URL: WebM files with VP8 or VP9 pictures
// (H.264 ones become MP4 fragments), MP4 and QuickTime files with H.264,
// HEVC or VP9 pictures, when the engine's MediaSource takes that type.
// `facts.videoTrack` is set when the file is known to have a picture
// track, and `facts.type` to the type (with its codec) that describes
// that track, whether or not it can be fed.
var videoSourcePlan = async function videoSourcePlan(file, facts) {
  const head = await readSlice(file, 0, 8);
  const webm = head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3;
  const mp4 = head.length >= 8 && /^(ftyp|moov|mdat|free|skip|wide|pnot)$/.test(mp4Type(head, 4));
  if (!webm && !mp4) return null;
  const plan = webm ? await webmVideoFeed(file, facts) : await mp4VideoFragments(file, facts);
  if (facts && plan.type && !facts.type) facts.type = plan.type;
  return plan.type && MediaSource.isTypeSupported(plan.type) ? plan : null;
};

// Whether the web engine says it can play a picture track of `type` (a
// type with its codec), fed or from a file. True when the type is not known.
function engineTakes(type) {
  if (!type) return true;
  try {
    if (typeof MediaSource === "function" && MediaSource.isTypeSupported(type)) return true;
  } catch (error) {
    // An engine that cannot answer is asked the other way.
  }
  return document.createElement("video").canPlayType(type) !== "";
}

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
  return videoHeldAhead(el, time) > 0;
}

// How many seconds the element holds from `time` on without a break: 0
// when `time` does not lie in a buffered range.
function videoHeldAhead(el, time) {
  try {
    for (let i = 0; i < el.buffered.length; i++) {
      if (el.buffered.start(i) <= time && time < el.buffered.end(i)) return el.buffered.end(i) - time;
    }
  } catch (error) {
    // An element without a source holds nothing.
  }
  return 0;
}

// The time line of a video fed round after round: `lead` (the stream time
// of its first picture fed, shown or not) and `length` (seconds, 0 until
// the first round has been read whole). Round k shows the picture of
// stream time s at s + k × length; the first round stands at the stream's
// own times (decode times below 0, which moving it to 0 would give, are
// refused by engines). `restart` is set when the feed could not go on: the
// element then loops from there by seeking. `aim`, while the element is
// paused, is the time a render is about to seek it to. `from` is where the
// feed of a player built again began (see feedVideoSource).
function videoTimeLine() {
  return { length: 0, lead: 0, restart: null, aim: undefined, from: undefined };
}

// The round that time-line time `time` falls in.
function videoRound(line, time) {
  if (!(line.length > 0)) return 0;
  return Math.max(0, Math.floor((time - line.lead + 1e-6) / line.length));
}

// The stream time of the picture at time-line time `time`.
function videoStreamTime(line, time) {
  return time - videoRound(line, time) * line.length;
}

// The time-line time that shows stream time `time`, in the round of
// `near` or, when that lies more than half of VIDEO_BEHIND_SECONDS behind
// `near` (where the buffers may no longer hold it), in the next round.
function videoLineTime(line, time, near) {
  let at = time + videoRound(line, near) * line.length;
  if (line.length > 0 && at < near - VIDEO_BEHIND_SECONDS / 2) at += line.length;
  return at;
}

// Feeds `plan` into `source` once the element `el` has opened it and keeps
// the window of the time line around `el`'s playback, round after round;
// `line` (videoTimeLine) learns the rounds' length once the first has been
// read. Without an element the stream is fed once, from its start, and
// ended. Each media piece of the plan says which times it holds (`start`,
// `end`), where its decoding starts and ends where that differs
// (`decodeStart`, `decodeEnd`: a round lasts at least as long as it takes
// to decode) and whether it begins with a keyframe (`keyStart`): only what
// lies before such a piece is removed (what follows never needs what went), and
// the stream is fed again only from such a piece (after a jump the engine
// drops every picture up to the next keyframe).
//
// With `from` (a time-line time), the feed of a player built again: the
// stream goes in from the first piece that begins with a keyframe at or
// before `from`, in `from`'s round (as after a jump), and the element is
// set to that piece's first picture (`line.from`), where its playback
// begins as a new video's begins at its first picture fed.
//
// Resolves with the number of pieces that went in once the window is first
// full or the stream has been fed once; rejects when fewer than two went
// in. A piece the engine cannot read ends the stream with an error of the
// element.
function feedVideoSource(source, plan, el, line, from) {
  return new Promise(function (resolve, reject) {
    source.addEventListener("sourceopen", function () {
      videoFeed(source, plan, el, line || videoTimeLine(), resolve, reject, from).catch(reject);
    }, { once: true });
  });
}

async function videoFeed(source, plan, el, line, filled, failed, from) {
  const buffer = source.addSourceBuffer(plan.type);
  if (el) source.duration = VIDEO_LINE_SECONDS;
  const closed = function () { return source.readyState === "closed"; };
  const endStream = function () {
    try {
      if (source.readyState === "open") source.endOfStream();
    } catch (error) {
      console.warn("Korvanel video: the stream could not be ended", error);
    }
  };

  // The media pieces in the buffer, in time-line order: { round, size,
  // start, end, keyStart } with times on the time line.
  let held = [];
  // Where the stream is taken from: round `round`, its pieces from the
  // plan's reader (`reading`) or from those kept of the first round
  // (`kept`, at `keptAt`).
  let round = 0;
  let reading = null;
  let keptAt = 0;
  let kept = [];
  let keptBytes = 0;
  let keptWhole = false;
  let inited = false;
  let fedRound = -1;       // the round whose timestamp offset the buffer has
  let sequence = 1;        // the next MP4 fragment's number
  let first = null;        // the first round's first and last stream times
  let last = -Infinity;
  let decodeFirst = 0;     // and its first and last decode times
  let decodeEnd = -Infinity;
  let once = !el;
  let roundPieces = 0;     // media pieces taken of the round being read
  let stopped = false;     // nothing more can be fed: the video loops over what it holds
  let appended = 0;
  let reported = false;
  const report = function () {
    if (reported) return;
    reported = true;
    if (appended < 2) failed(new Error("the video could not be fed"));
    else filled(appended);
  };
  const shift = function (r) { return r * line.length; };
  const heldEnd = function () { return held.length ? held[held.length - 1].end : -Infinity; };
  // Nothing more is fed: the element loops over what it holds by seeking
  // back there when it ends (video.js).
  const stop = function () {
    stopped = true;
    line.restart = held.length ? held[0].start : 0;
    endStream();
    return null;
  };
  // The last picture the element presented, on the time line: what the
  // decoder has not reached yet stays however far the element's clock has
  // run ahead of it (a busy machine).
  let shownAt = 0;
  if (el && typeof el.requestVideoFrameCallback === "function") {
    const shown = function (now, frame) {
      if (closed()) return;
      if (frame && Number.isFinite(frame.mediaTime)) shownAt = frame.mediaTime;
      el.requestVideoFrameCallback(shown);
    };
    el.requestVideoFrameCallback(shown);
  }

  // The next piece of the time line, its round's times applied: the init
  // segment first, then the rounds' media pieces; null once a stream fed
  // only once has given its last.
  const take = async function () {
    for (;;) {
      let piece = null;
      if (keptWhole && round > 0) {
        piece = keptAt < kept.length ? kept[keptAt++] : null;
      } else {
        reading = reading || plan.pieces();
        let step = null;
        try {
          step = await reading.next();
        } catch (error) {
          // Damage further on in the file ends the round there, each time
          // round; a file that cannot be read at all any more (another
          // file has taken the slot, say) ends the feed.
          if (closed() || !appended) throw error;
          console.warn("Korvanel video: the stream ends where the file cannot be read", error);
          if (round > 0 && !roundPieces) return stop();
          step = { done: true };
        }
        piece = step.done ? null : step.value;
      }
      if (!piece) {
        // The end of a round: the first one tells how long a round is. A
        // later round that gives nothing would be read again and again.
        if (round === 0) {
          if (first === null || !(last > first)) return null;
          // A stream whose pieces are moved by their decode times counts
          // a round in whole units of its time scale; a round is never
          // shorter than it takes to decode, so that the next round's
          // pictures decode after this one's (an engine removes what a
          // new picture comes before in decode order).
          const length = Math.max(last - first, decodeEnd - decodeFirst);
          line.length = plan.scale ? Math.ceil(length * plan.scale - 1e-6) / plan.scale : length;
          if (once) return null;
          keptWhole = kept !== null;
        } else if (!roundPieces) {
          return stop();
        }
        round++;
        roundPieces = 0;
        reading = null;
        keptAt = 0;
        continue;
      }
      if (piece.init) {
        if (inited) continue;
        return { init: true, bytes: piece.bytes, size: piece.bytes.length };
      }
      if (round === 0) {
        if (first === null) {
          first = line.lead = piece.start;
          decodeFirst = piece.decodeStart !== undefined ? piece.decodeStart : piece.start;
        }
        last = Math.max(last, piece.end);
        if (piece.decodeEnd !== undefined) decodeEnd = Math.max(decodeEnd, piece.decodeEnd);
      }
      roundPieces++;
      const at = shift(round);
      // A piece's first picture decodes at `decodeStart` (its start where
      // the reader does not say).
      const decodes = piece.decodeStart !== undefined ? Math.min(piece.decodeStart, piece.start) : piece.start;
      return { round: round, source: piece, size: piece.size, start: piece.start + at, end: piece.end + at, decodes: decodes + at, keyStart: piece.keyStart };
    }
  };

  // Feeds the time line again from the first piece that begins with a
  // keyframe at or before `time`, in that time's round: what the buffer
  // holds goes, and the pieces before that run are passed over. A time a
  // hair before a keyframe's (an engine's clock rounds the time it was set
  // to) counts as that keyframe's: the run of the keyframe before would
  // take the picture a whole group of pictures back.
  const refeed = async function (wanted) {
    const time = wanted + VIDEO_TIME_SLACK;
    if (reading && reading.return) await reading.return();
    reading = null;
    // The first round is kept only when it was fed straight through.
    if (!(line.length > 0) && kept) {
      for (const k of kept) releaseBytes(k.bytes);
      kept = null;
    }
    try {
      buffer.remove(0, Infinity);
      await sourceAppended(buffer);
    } catch (error) {
      if (closed()) return [];
      throw error;
    }
    held = [];
    round = line.length > 0 ? videoRound(line, time) : 0;
    keptAt = 0;
    const target = round;
    let run = [];
    const pass = function (pieces) {
      for (const p of pieces) if (p.source.bytes && !(keptWhole && p.round > 0)) releaseBytes(p.source.bytes);
    };
    for (;;) {
      const piece = await take();
      if (!piece) break;
      if (piece.init) continue;
      if (piece.keyStart) {
        pass(run);
        run = [];
      }
      run.push(piece);
      if (piece.end > time || piece.round > target) break;
    }
    return run;
  };

  // Hands a piece over; false when the buffers are full for now (the feed
  // tries again once playback has moved on and room has been made).
  const feedPiece = async function (piece) {
    let bytes = piece.bytes || piece.source.bytes;
    if (!bytes) bytes = await piece.source.load();
    if (!piece.init && plan.scale) {
      // The pieces of MP4 fragments say their round's decode times
      // themselves: the web view's player shows the next round's first
      // pictures in place of a round's last ones when a timestamp offset
      // moves the rounds instead.
      const source = piece.source;
      sequence = mp4PlaceFragments(bytes, Math.round(shift(piece.round) * plan.scale) - (source.placed || 0), sequence);
      source.placed = Math.round(shift(piece.round) * plan.scale);
    } else if (!piece.init && piece.round !== fedRound) {
      buffer.timestampOffset = plan.offset + shift(piece.round);
      fedRound = piece.round;
    }
    try {
      buffer.appendBuffer(bytes);
      await sourceAppended(buffer);
    } catch (error) {
      // The engine could not read the first pieces: the video cannot play.
      if (closed() || appended < 2) throw error;
      if (error && error.name === "QuotaExceededError") {
        piece.bytes = bytes;
        return false;
      }
      console.warn("Korvanel video: only part of the video could be taken", error);
      stopped = true;
      endStream();
      return true;
    }
    appended++;
    if (piece.init) {
      inited = true;
      return true;
    }
    // The first round's pieces are kept while they are few; the engine
    // has its own copy of each, and the rest is given back at once.
    if (piece.round === 0 && kept !== null && !(line.length > 0)) {
      keptBytes += bytes.length;
      if (keptBytes <= VIDEO_KEEP_BYTES) {
        const source = piece.source;
        kept.push({ bytes: bytes, size: source.size, start: source.start, end: source.end, decodeStart: source.decodeStart, keyStart: source.keyStart, placed: source.placed });
      } else {
        for (const k of kept) releaseBytes(k.bytes);
        kept = null;
        releaseBytes(bytes);
      }
    } else if (!keptWhole || piece.round === 0) {
      releaseBytes(bytes);
    }
    piece.bytes = null;
    held.push({ round: piece.round, size: piece.size, start: piece.start, end: piece.end, decodes: piece.decodes, keyStart: piece.keyStart });
    return true;
  };

  // Removes the pieces before the last piece that begins with a keyframe
  // at least VIDEO_BEHIND_SECONDS behind `time`. A removal takes with it
  // every picture decoded after a picture it removes up to the next
  // keyframe, and the web view's counts a keyframe as removed once the
  // removal reaches its decode time (which B-frames put before its
  // presentation): it ends a little before the piece's first picture and
  // before that picture's decode time, never inside a group of pictures.
  const removeBehind = async function (time) {
    let keep = -1;
    for (let i = 1; i < held.length; i++) if (held[i].keyStart && held[i].start <= time - VIDEO_BEHIND_SECONDS) keep = i;
    if (keep < 0) return;
    let freed = 0;
    for (let i = 0; i < keep; i++) freed += held[i].size;
    const end = Math.min(held[keep].start, held[keep].decodes) - VIDEO_REMOVE_MARGIN;
    if (freed < VIDEO_REMOVE_BYTES && end - held[0].start < VIDEO_REMOVE_SECONDS) return;
    buffer.remove(0, end);
    await sourceAppended(buffer);
    held = held.slice(keep);
  };

  // Whether the playhead lies where the feed does not go on its own: before
  // what is held (a render seeking back) or far past it (a render seeking
  // ahead), outside what the element has buffered.
  const offFeed = function (time) {
    if (stopped || once || !held.length || videoBuffered(el, time)) return false;
    return time < held[0].start - 0.05 || time > heldEnd() + VIDEO_AHEAD_SECONDS;
  };
  // How many seconds of the time line from `time` on the feed has handed
  // over without a break (pieces a few hundredths of a second apart count
  // as joined): what the element holds there unless the engine let some of
  // it go (see watchStill).
  line.fedAhead = function (time) {
    const spans = held.map(function (p) { return [p.start, p.end]; }).sort(function (a, b) { return a[0] - b[0]; });
    let end = -Infinity;
    for (const [start, stop] of spans) {
      if (start > Math.max(end, time) + VIDEO_FED_JOIN_SECONDS) break;
      if (start <= time + VIDEO_FED_JOIN_SECONDS || end > time) end = Math.max(end, stop);
    }
    return end > time ? end - time : 0;
  };
  const aheadBytes = function (time) {
    let bytes = 0;
    for (const p of held) if (p.end > time) bytes += p.size;
    return bytes;
  };
  const wantsMore = function (time) {
    if (once) return true;
    return aheadBytes(time) < VIDEO_AHEAD_BYTES && heldEnd() - time < VIDEO_AHEAD_SECONDS;
  };

  try {
    // Pieces taken from the stream and not yet handed over.
    let waiting = [];
    let ended = false;
    let full = 0;
    if (from !== undefined && el) {
      // Each round is read from the file again: the first one is not fed
      // straight through, so it is not kept.
      kept = null;
      const init = await take();
      if (!init || !init.init || !(await feedPiece(init))) throw new Error("the video could not be fed");
      waiting = await refeed(from);
      if (closed()) return;
      if (!waiting.length) throw new Error("the video could not be fed");
      line.from = waiting[0].start;
      el.currentTime = line.from;
    }
    for (;;) {
      if (closed()) return;
      // A paused element that a render is about to seek is fed around
      // the time it aims at (the engine may never finish a seek to a time
      // it did not hold when the seek began).
      const time = el ? (el.paused && line.aim !== undefined ? line.aim : el.currentTime) : 0;
      if (offFeed(time)) {
        for (const piece of waiting) if (piece.bytes && !keptWhole) releaseBytes(piece.bytes);
        waiting = await refeed(time);
        continue;
      }
      if (!once && !stopped) await removeBehind(el.paused ? time : Math.min(time, Math.max(shownAt, time - VIDEO_AHEAD_SECONDS)));
      if (!waiting.length && !ended && !stopped && (wantsMore(time) || appended < 2)) {
        const piece = await take();
        if (closed()) return;
        if (piece) {
          waiting.push(piece);
        } else {
          ended = true;
          endStream();
        }
      }
      if (waiting.length && !stopped && (wantsMore(time) || appended < 2 || waiting[0].init)) {
        if (await feedPiece(waiting[0])) {
          waiting.shift();
          full = 0;
        } else if (heldEnd() - time < 1 && ++full >= VIDEO_FULL_LOOKS) {
          // Full, with nothing behind that may go, and playback at the end
          // of what is held: a group of pictures larger than the buffers.
          // The video then loops over what it holds (the page seeks back
          // to `line.restart` when it ends).
          console.warn("Korvanel video: the buffers are full; the video loops over what it holds");
          stop();
        } else {
          await videoFeedLook(el, VIDEO_FEED_LOOK_MS);
        }
        continue;
      }
      report();
      if (ended || stopped) return;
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
    stop();
  }
}
