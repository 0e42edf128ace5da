// Background videos larger than the web view's MediaSource holds: the page
// keeps only a window of the time line in it, feeds the stream again after
// itself for each loop and removes what has played. The feed's sizes are
// made small here, so that a two-second clip of a few hundred kilobytes
// behaves as a video of hundreds of megabytes does. Every picture of the
// clips tells its number by its grey level, so the test sees which picture
// is in the background texture.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch } = require("./support/harness");
const { LINUX_WEB_VIEW, ffmpegClip, putFile, restoredPage, waitFor, uploadsEnded } = require("./support/media");

// 50 pictures at 25 a second, a keyframe every 5; picture n has the luma
// 16 + 4n (RGB grey about 4.66 n) under noise that averages out.
const FRAMES = 50;
const RATE = 25;
const NUMBERED = ["-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=2,geq=lum='16+N*4':cb=128:cr=128,noise=alls=12:allf=t"];
const CLIPS = {
  mp4: ["numbered.mp4", NUMBERED, ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "12", "-g", "5", "-keyint_min", "5", "-sc_threshold", "0"]],
  webm: ["numbered.webm", NUMBERED, ["-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-crf", "20", "-b:v", "0", "-g", "5", "-keyint_min", "5",
    "-deadline", "realtime", "-cpu-used", "8"]]
};

let browser;
let clips = {};
before(async function () {
  browser = await launch();
  for (const key of Object.keys(CLIPS)) clips[key] = ffmpegClip(...CLIPS[key]);
});
after(async function () { await browser.close(); });

// The feed's window in these tests: seconds ahead of the element's clock
// and behind the picture shown.
const WINDOW = { ahead: 0.6, behind: 0.3 };

// The most the MediaSource may hold at once, by what the feed does: at each
// of its looks it removes what lies VIDEO_BEHIND_SECONDS behind the picture
// shown, whole groups of pictures (`group` seconds) at a time, then hands
// over a piece (a group at most) while it holds less than
// VIDEO_AHEAD_SECONDS ahead of the element's clock. Where the decoder lags
// behind that clock, what it has not shown yet stays, up to
// VIDEO_AHEAD_SECONDS more: `lag` is the most the clock was seen ahead of
// the picture shown. Add the last picture's own length for the end of a
// range, and a little for times rounded on the engine's side.
function windowBound(group, lag) {
  return WINDOW.ahead + WINDOW.behind + 2 * group + 1 / RATE + Math.min(WINDOW.ahead, Math.max(0, lag)) + 0.02;
}

// In the page: the number of the picture in the background texture, from
// its mean grey; and a record of every picture the live video uploads.
function installWatch(WINDOW) {
  window.__pictureNumber = function () {
    const frame = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, frame);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    const pixels = new Uint8Array(iw * ih * 4);
    gl.readPixels(0, 0, iw, ih, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(frame);
    let sum = 0;
    for (let i = 0; i < pixels.length; i += 4) sum += pixels[i + 1];
    return Math.round(sum / (iw * ih) / (4 * 255 / 219));
  };
  // The feed's sizes, small: each group of pictures is a piece, and about
  // two pieces go ahead.
  MP4_FRAGMENT_BYTES = 1;
  WEBM_PIECE_BYTES = 1;
  WEBM_KEY_PIECE_BYTES = 1;
  VIDEO_AHEAD_BYTES = 20000;
  VIDEO_AHEAD_SECONDS = WINDOW.ahead;
  VIDEO_REMOVE_BYTES = 1;
  VIDEO_BEHIND_SECONDS = WINDOW.behind;
}

// In the page: the stream's pieces joined two by two, so that a piece holds
// two groups of pictures and the feed removes pieces in part.
function joinPieces() {
  const plain = videoSourcePlan;
  videoSourcePlan = async function (file, facts) {
    const plan = await plain(file, facts);
    const pieces = plan.pieces;
    plan.pieces = async function* () {
      let held = null;
      for await (const piece of pieces()) {
        if (piece.init) {
          yield piece;
          continue;
        }
        const bytes = piece.bytes || await piece.load();
        const made = {
          bytes: bytes, size: bytes.length, start: piece.start, end: piece.end, decodeStart: piece.decodeStart, decodeEnd: piece.decodeEnd,
          keys: piece.keys.slice(), keyStart: piece.keyStart
        };
        if (!held) {
          held = made;
          continue;
        }
        const joined = new Uint8Array(held.size + made.size);
        joined.set(held.bytes, 0);
        joined.set(made.bytes, held.size);
        yield {
          bytes: joined, size: joined.length, start: held.start, end: made.end, decodeStart: held.decodeStart, decodeEnd: made.decodeEnd,
          keys: held.keys.concat(made.keys), keyStart: held.keyStart
        };
        held = null;
      }
      if (held) yield held;
    };
    return plan;
  };
}

// Waits until `done(arg)` (run in the page) says so while the video goes on,
// and tells whether it did. `progress` (run in the page) gives the pictures
// the player presented, the rounds it played and the pictures found so far:
// a loaded machine takes longer, and only a player that presents nothing for
// STILL_MS, or ROUNDS_WITHOUT_NEW rounds that bring no picture not found
// before, end the wait.
const STILL_MS = 120000;
const ROUNDS_WITHOUT_NEW = 20;
async function whilePresenting(session, done, progress, arg) {
  let last = null;
  let movedAt = Date.now();
  let foundAtLoop = 0;
  for (;;) {
    if (await session.evaluate(done, arg)) return true;
    const now = await session.evaluate(progress);
    if (!last || now.presented !== last.presented) movedAt = Date.now();
    if (!last || now.found !== last.found) foundAtLoop = now.loops;
    last = now;
    if (Date.now() - movedAt > STILL_MS || now.loops - foundAtLoop >= ROUNDS_WITHOUT_NEW) return false;
    await new Promise(function (resolve) { setTimeout(resolve, 50); });
  }
}

// The numbers of the pictures a render puts into the texture for media
// times `times`, as the renderer seeks the video.
function renderedNumbers(session, times) {
  return session.evaluate(async function (times) {
    rendering = true;
    mediaPause();
    await mediaPrepareRender();
    const out = [];
    for (const time of times) {
      await mediaSeek(time);
      out.push(window.__pictureNumber());
    }
    mediaEndRender();
    mediaResume();
    rendering = false;
    return out;
  }, times);
}

describe("videos fed a window at a time", function () {
  // `group`: the seconds from one piece that begins with a keyframe to the
  // next (a keyframe every fifth picture).
  const rows = [
    { kind: "mp4", what: ", kept in the page after its first round,", group: 0.2 },
    { kind: "webm", what: ", read from the file again for each round,", reread: true, group: 0.2 },
    // Pieces twice as long: the window holds more.
    { kind: "mp4", what: " in pieces of two groups of pictures, removed in part,", join: true, reread: true, group: 0.4 }
  ];
  for (const { kind, what, join, reread, group } of rows) {
    it("plays a " + kind + what + " through its loop twice with only part of it in the MediaSource, and seeks back into parts that had gone", async function () {
      // Real time: the feed and the video move on their own clocks.
      const session = await restoredPage(browser, { init: LINUX_WEB_VIEW, clock: false });
      try {
        await session.evaluate(installWatch, WINDOW);
        if (reread) await session.evaluate(function () { VIDEO_KEEP_BYTES = 0; });
        if (join) await session.evaluate(joinPieces);
        await putFile(session, "clip", clips[kind], CLIPS[kind][0], "video/" + kind);
        await session.evaluate(async function (RATE) {
          await loadFile(window.__files.clip, false);
          const m = media;
          const seen = { pictures: [], wrong: [], spans: [], gaps: 0, loops: 0, last: -1, presented: 0, removed: 0, seeks: 0, nudges: 0, shownAt: 0, lag: 0 };
          m.el.addEventListener("seeking", function () { seen.seeks++; });
          // A loaded machine may stall the player, which the page then
          // nudges with a seek of its own: that is no seek to loop.
          const nudge = videoNudge;
          videoNudge = function () {
            seen.nudges++;
            return nudge.apply(this, arguments);
          };
          window.__seen = seen;
          const look = function (now, frame) {
            if (media !== m) return;
            // The feed's looks since the last picture saw it shown and the
            // clock at most where it stands now.
            seen.lag = Math.max(seen.lag, m.el.currentTime - seen.shownAt);
            seen.shownAt = frame.mediaTime;
            // Pictures count from the first one the video shows.
            const number = Math.round((videoTimeOf(m, frame.mediaTime) - m.start) * RATE);
            // The texture holds this picture once the page's own callback
            // has uploaded it, which ran first, or one the element went on
            // to meanwhile: the page uploads what the element shows when it
            // gets to it, which on a loaded machine can be a few pictures
            // later, up to where the element stands now (into the next
            // round, after the loop).
            const shown = window.__pictureNumber();
            let reached = Math.round((videoTimeOf(m, m.el.currentTime) - m.start) * RATE);
            let held = shown;
            if (reached < number - 10) {
              reached += 50;
              if (held < number - 10) held += 50;
            }
            if (held < number - 1 || held > Math.max(number, reached) + 1) seen.wrong.push([number, shown, reached]);
            const shownNow = [number];
            if (number < seen.last - 10) {
              seen.loops++;
            } else if (number > seen.last + 1 && frame.presentedFrames - seen.presented === number - seen.last) {
              // The pictures between were presented, one each, while the
              // page's own thread was too busy to look (a loaded machine).
              for (let n = seen.last + 1; n < number; n++) shownNow.push(n);
            }
            seen.last = number;
            seen.presented = frame.presentedFrames;
            // The rounds fed again after the first are what counts here.
            if (seen.loops >= 1) for (const n of shownNow) if (!seen.pictures.includes(n)) seen.pictures.push(n);
            const ranges = m.el.buffered;
            let span = 0;
            for (let i = 0; i < ranges.length; i++) span += ranges.end(i) - ranges.start(i);
            seen.spans.push(span);
            if (ranges.length > 1) seen.gaps++;
            if (ranges.length) seen.removed = Math.max(seen.removed, ranges.start(0));
            m.el.requestVideoFrameCallback(look);
          };
          m.el.requestVideoFrameCallback(look);
        }, RATE);
        assert.equal(await session.evaluate(function () { return media.sourceBuffers; }), true);
        // The first two rounds fed again at least, and every picture in the
        // rounds fed again: a loaded machine drops different pictures in
        // each round, so it takes more rounds there.
        const every = await whilePresenting(session, function () {
          const seen = window.__seen;
          return seen.loops >= 3 && seen.pictures.filter(function (n) { return n >= 0 && n < 50; }).length === 50;
        }, function () {
          const seen = window.__seen;
          return { presented: seen.presented, loops: seen.loops, found: seen.pictures.length };
        });
        const seen = await session.evaluate(function () { return window.__seen; });
        assert.deepEqual(seen.wrong, [], "the texture holds the picture presented");
        const missing = [];
        for (let n = 0; n < 50; n++) if (!seen.pictures.includes(n)) missing.push(n);
        assert.ok(every, "every picture over the rounds fed again (" + seen.loops + " loops), never " + missing.join(", "));
        assert.equal(seen.gaps, 0, "one range: the time line goes on");
        assert.ok(seen.removed > 1, "what had played was removed (held from " + seen.removed + " s)");
        assert.equal(seen.seeks - seen.nudges, 0, "no seek to loop");
        // Only part of the clip, however far a loaded machine's decoder lags.
        const most = Math.max.apply(null, seen.spans);
        const bound = windowBound(group, seen.lag);
        assert.ok(most <= bound, most.toFixed(3) + " s of 2 s held at once, more than the window's " + bound.toFixed(3) +
          " s with the clock up to " + seen.lag.toFixed(3) + " s ahead of the picture shown");

        // A render seeks the paused video to recorded times (each a
        // picture's own, as a recording logs them), some of whose pictures
        // had been removed: each must come back.
        const numbers = await renderedNumbers(session, [1.48, 0.52, 0.04, 1.88, 1.0]);
        assert.deepEqual(numbers, [37, 13, 1, 47, 25], "the pictures at the times sought");
        await uploadsEnded(session);
      } finally {
        await session.close();
      }
    });
  }
});

// A fed video whose player stood still for good, or broke, is built again:
// a new element and MediaSource, fed from the keyframe before where the old
// one stood. The old one is released at once, the texture keeps its picture
// until the new player presents one, and the video goes on looping.
describe("a fed video whose player is built again", function () {
  const rows = [
    { kind: "mp4", what: "in its first round, before the rounds' length is known", round: 0 },
    { kind: "mp4", what: "in a later round", round: 2 },
    { kind: "webm", what: "in a later round", round: 2 }
  ];
  for (const row of rows) {
    it("goes on from the keyframe before where a " + row.kind + " stood " + row.what + ", keeping its picture meanwhile", async function () {
      const session = await restoredPage(browser, { init: LINUX_WEB_VIEW, clock: false });
      try {
        await session.evaluate(installWatch, WINDOW);
        await putFile(session, "clip", clips[row.kind], CLIPS[row.kind][0], "video/" + row.kind);
        await session.evaluate(async function (RATE) {
          await loadFile(window.__files.clip, false);
          const m = media;
          window.__seen = { loops: 0, last: -1, numbers: [], wrong: [], presented: 0 };
          // Every picture presented, by whichever element is the video's
          // (a starved machine's player may be built again on its own):
          // pictures in order, each round after the one before. A new
          // player starts at its keyframe, where the one before stood.
          let watched = null;
          const look = function (now, frame) {
            if (media !== m || this !== m.el) return;
            const seen = window.__seen;
            const number = Math.round((videoTimeOf(m, frame.mediaTime) - m.start) * RATE);
            if (number < seen.last - 10) seen.loops++;
            else if (number < seen.last) seen.wrong.push([seen.last, number]);
            seen.last = number;
            seen.presented++;
            if (!seen.numbers.includes(number)) seen.numbers.push(number);
            m.el.requestVideoFrameCallback(look.bind(m.el));
          };
          window.__watch = function () {
            if (watched === m.el) return;
            watched = m.el;
            window.__seen.last = -1;
            m.el.requestVideoFrameCallback(look.bind(m.el));
          };
          window.__watch();
        }, RATE);
        const inRound = await whilePresenting(session, function (round) {
          return window.__seen.loops >= round && videoTimeOf(media, media.el.currentTime) - media.start > 0.8 && media.pictures > 3;
        }, function () {
          const seen = window.__seen;
          return { presented: seen.presented, loops: seen.loops, found: seen.numbers.length };
        }, row.round);
        assert.ok(inRound, "the video in round " + row.round);
        const built = await session.evaluate(function () {
          const m = media;
          const old = m.el;
          const texture = window.__pictureNumber();
          const stood = old.currentTime;
          const length = m.line.length;
          videoRebuildNow(m, "a test");
          const out = {
            replaced: m.el !== old, released: !old.hasAttribute("src") && old.readyState === 0 && old.paused, kept: window.__pictureNumber() === texture,
            stood: stood, length: length, rebuilt: m.rebuilt
          };
          window.__seen = { loops: 0, last: -1, numbers: [], wrong: [], presented: 0 };
          window.__watch();
          return out;
        });
        assert.deepEqual([built.replaced, built.released, built.kept, built.rebuilt], [true, true, true, 1]);
        assert.equal(built.length > 0, row.round > 0, "the rounds' length known when it was built again");
        // It starts from the first picture of the keyframe's piece at or
        // before where it stood (a keyframe every fifth picture), in that round.
        await waitFor(session, function () { return media.line.from !== undefined; }, "the feed of the new player");
        const from = await session.evaluate(function () { return media.line.from; });
        assert.ok(from <= built.stood + 1e-6 && built.stood - from < 0.25, "fed from " + from + " s for a player that stood at " + built.stood + " s");
        // Two loops at least and every picture of the clip: a loaded
        // machine drops different pictures in each round, so it takes more
        // rounds there, for as long as the player goes on presenting.
        const every = await whilePresenting(session, function () {
          window.__watch();
          const seen = window.__seen;
          return seen.loops >= 2 && seen.numbers.filter(function (n) { return n >= 0 && n < 50; }).length === 50;
        }, function () {
          const seen = window.__seen;
          return { presented: seen.presented, loops: seen.loops, found: seen.numbers.length };
        });
        const after = await session.evaluate(function () {
          const seen = window.__seen;
          return {
            numbers: seen.numbers, loops: seen.loops, wrong: seen.wrong, presented: seen.presented,
            status: document.getElementById("status").textContent, sourceBuffers: media.sourceBuffers
          };
        });
        const missing = [];
        for (let n = 0; n < 50; n++) if (!after.numbers.includes(n)) missing.push(n);
        assert.ok(every, "every picture over two loops at least: " + after.loops + " loops, " + after.presented + " pictures presented, never " +
          missing.join(", "));
        assert.deepEqual(after.wrong, [], "pictures in order (the one before, then the one presented)");
        assert.match(after.status, new RegExp("^Loaded: " + CLIPS[row.kind][0].replace(".", "\\.")));
        // A render seeks the new player.
        const numbers = await renderedNumbers(session, [0.4, 1.6]);
        assert.deepEqual(numbers, [10, 40], "the pictures at the times sought");
        await uploadsEnded(session);
      } finally {
        await session.close();
      }
    });
  }
});

// A file that cannot be read again after its first round (another file has
// taken its native slot, say): the feed stops asking for it, and the video
// loops over what the MediaSource still holds.
describe("a video whose file goes away after its first round", function () {
  it("stops reading it and loops over what it holds", async function () {
    const session = await restoredPage(browser, { init: LINUX_WEB_VIEW, clock: false });
    try {
      await session.evaluate(function () {
        VIDEO_KEEP_BYTES = 0;
        const plain = videoSourcePlan;
        window.__reads = 0;
        videoSourcePlan = async function (file, facts) {
          const plan = await plain(file, facts);
          const pieces = plan.pieces;
          plan.pieces = function () {
            if (++window.__reads === 1) return pieces();
            return (async function* () { throw new Error("gone"); })();
          };
          return plan;
        };
      });
      await putFile(session, "clip", clips.webm, CLIPS.webm[0], "video/webm");
      await session.evaluate(async function () {
        await loadFile(window.__files.clip, false);
        const m = media;
        window.__loops = 0;
        window.__presented = 0;
        let last = -1;
        const look = function (now, frame) {
          if (media !== m) return;
          if (frame.mediaTime < last - 0.4) window.__loops++;
          last = frame.mediaTime;
          window.__presented++;
          m.el.requestVideoFrameCallback(look);
        };
        m.el.requestVideoFrameCallback(look);
      });
      const looped = await whilePresenting(session, function () { return window.__loops >= 2; }, function () {
        return { presented: window.__presented, loops: window.__loops, found: window.__loops };
      });
      assert.ok(looped, "two loops over what is held");
      const state = await session.evaluate(function () {
        return { reads: window.__reads, restart: media.line.restart, status: document.getElementById("status").textContent };
      });
      assert.ok(state.reads <= 3, state.reads + " reads of the file");
      assert.notEqual(state.restart, null, "the video loops by seeking back");
      assert.match(state.status, /^Loaded: numbered\.webm/);
    } finally {
      await session.close();
    }
  });
});

// A player built again where the old one stood at a keyframe's time starts
// at that keyframe, also where the engine's clock reads a hair before it (it
// rounds the time it was set to): never a whole group of pictures back. The
// file is in fragments, its first holding one picture and each later one a
// group of pictures that begins with a keyframe (every 1.96 s).
describe("a fed video built again at a keyframe", function () {
  it("starts at that keyframe, in the first round and in a later one", async function () {
    const clip = ffmpegClip("fragments.mp4", ["-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=4,geq=lum='16+N*4':cb=128:cr=128"],
      ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "49", "-keyint_min", "49", "-sc_threshold", "0",
        "-force_key_frames", "expr:eq(n,0)+eq(n,1)+eq(mod(n,49),0)", "-movflags", "+frag_keyframe+empty_moov"]);
    const session = await restoredPage(browser, { init: LINUX_WEB_VIEW, clock: false });
    try {
      await putFile(session, "clip", clip, "fragments.mp4", "video/mp4");
      const starts = await session.evaluate(async function () {
        await loadFile(window.__files.clip, false);
        const wait = async function (done, what) {
          const until = performance.now() + 120000;
          while (!done()) {
            if (performance.now() > until) throw new Error("no " + what);
            await new Promise(function (resolve) { setTimeout(resolve, 50); });
          }
        };
        await wait(function () { return media.line.length > 0; }, "round length");
        const out = [];
        // [round, how far before the keyframe's time the clock reads]
        for (const [round, before] of [[0, 0], [0, 1e-6], [1, 0], [1, 1e-6]]) {
          const m = media;
          const key = m.start + 1.96 + round * m.line.length;
          m.el.pause();
          m.el.currentTime = key - before;
          await new Promise(function (resolve) { m.el.addEventListener("seeked", resolve, { once: true }); });
          videoRebuildNow(m, "a test");
          await wait(function () { return m.line.from !== undefined; }, "feed of the new player");
          out.push(Math.round((m.line.from - key) * 1000));
        }
        return out;
      });
      assert.deepEqual(starts, [0, 0, 0, 0], "where each player built again starts, in ms from the keyframe");
    } finally {
      await session.close();
    }
  });
});
