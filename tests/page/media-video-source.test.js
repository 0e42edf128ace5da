// Background videos fed through a MediaSource, as the editor's web view on
// Linux gets them: WebM files in pieces, MP4 and QuickTime files rewritten as
// fragments, and files that cannot be rewritten played from their object
// URL. Chromium takes that path when the page sees the web view's user agent.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {
  LOADED, WEB_VIEW_AGENT, CANNOT_PLAY, gifBytes, putFile, openMediaPage, waitFor, uploadsEnded, status, mediaCommands, withoutSeq, chooseFile,
  countVideoUploads, openWebViewPage, feedPlan, loadHanded
} = require("./support/media");
const { boxesIn, boxAt } = require("./support/mp4");
const { recordCanvas } = require("./support/media-recorder");
const { installRenderPlayers, withRenderPlayerHooks } = require("./support/render-player");

// 1.2 s at 25 pictures a second, so that a loop takes little waiting. The
// noise clips are over 1 MiB: several MP4 fragments, several WebM pieces.
const PICTURE = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1.2"];
const NOISE = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1.2,noise=alls=60:allf=t"];
const SINE = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1.2"];
const H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p"];
const X265 = ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"];
const CLIPS = {
  mp4: ["clip.mp4", PICTURE, H264],
  flat: ["flat.mp4", PICTURE, H264.concat(["-bf", "0"])],
  front: ["front.mp4", PICTURE, H264.concat(["-movflags", "+faststart"])],
  mov: ["clip.mov", PICTURE, H264],
  sound: ["sound.mp4", PICTURE.concat(SINE), ["-map", "1:a", "-map", "0:v"].concat(H264, ["-c:a", "aac"])],
  large: ["large.mp4", NOISE, H264.concat(["-preset", "veryfast", "-crf", "10", "-g", "10", "-bf", "2", "-x264opts", "b-adapt=0:scenecut=0"])],
  fragmented: ["fragments.mp4", PICTURE, H264.concat(["-g", "10", "-movflags", "frag_keyframe+empty_moov"])],
  audioOnly: ["tone.mp4", SINE, ["-c:a", "aac"]],
  webm: ["clip.webm", PICTURE, ["-c:v", "libvpx", "-b:v", "200k"]],
  webmSound: ["sound.webm", PICTURE.concat(SINE), ["-c:v", "libvpx", "-b:v", "200k", "-c:a", "libopus"]],
  largeWebm: ["large.webm", NOISE, ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "20M"]],
  ogv: ["clip.ogv", PICTURE, ["-c:v", "libtheora"]],
  // HEVC as phones record it (parameter sets in the sample description, 10
  // bits in QuickTime) and as some encoders write it (`hev1`, parameter sets
  // in the stream too).
  hevc: ["hevc.mp4", PICTURE.concat(SINE), ["-map", "1:a", "-map", "0:v"].concat(X265, ["-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-c:a", "aac"])],
  hev1: ["hev1.mp4", PICTURE, X265.concat(["-pix_fmt", "yuv420p", "-x265-params", "log-level=error:repeat-headers=1", "-tag:v", "hev1"])],
  hevc10: ["hevc10.mov", PICTURE, X265.concat(["-pix_fmt", "yuv420p10le", "-tag:v", "hvc1"])]
};

// What ffprobe says of a clip's picture track: pictures, duration, the
// length of one picture, and the H.264 profile and level.
function videoFacts(bytes, name) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-probe-"));
  const file = path.join(folder, name);
  fs.writeFileSync(file, bytes);
  const run = spawnSync("ffprobe", ["-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
    "stream=nb_read_packets,duration,profile,level,r_frame_rate:format=duration", "-of", "json", file], { encoding: "utf8" });
  fs.rmSync(folder, { recursive: true, force: true });
  if (run.status !== 0) throw new Error("ffprobe failed for " + name + ": " + run.stderr);
  const facts = JSON.parse(run.stdout);
  const stream = facts.streams[0];
  const [num, den] = stream.r_frame_rate.split("/").map(Number);
  return {
    frames: Number(stream.nb_read_packets),
    duration: Number(stream.duration !== undefined ? stream.duration : facts.format.duration),
    frame: den / num,
    profile: stream.profile,
    level: stream.level
  };
}

// Whether a box of `type` sits anywhere in the movie header's tree.
function holdsBox(bytes, type) {
  const containers = ["moov", "trak", "mdia", "minf", "stbl", "edts"];
  const search = function (start, end) {
    return boxesIn(bytes, start, end).some(function (b) {
      return b.type === type || (containers.includes(b.type) && search(b.body, b.end));
    });
  };
  return search(0, bytes.length);
}

// How a clip is laid out, for checking that ffmpeg made what a case claims.
function layoutOf(bytes) {
  const top = boxesIn(bytes, 0, bytes.length).map(function (b) { return b.type; });
  const moov = boxAt(bytes, ["moov"]);
  return {
    brand: bytes.toString("latin1", 8, 12),
    moovLast: top.indexOf("moov") > top.indexOf("mdat"),
    ctts: holdsBox(bytes, "ctts"),
    tracks: boxesIn(bytes, moov.body, moov.end).filter(function (b) { return b.type === "trak"; }).length
  };
}

function withU32(bytes, at, value) {
  const copy = Buffer.from(bytes);
  copy.writeUInt32BE(value >>> 0, at);
  return copy;
}

let browser;
let clips;
let session;
before(async function () {
  ({ browser, clips, session } = await openWebViewPage(CLIPS));
  await putFile(session, "keep", gifBytes([5, 5], { width: 8, height: 8, frame: 8 }), "keep.gif", "image/gif");
  await countVideoUploads(session);
});
after(async function () {
  await session.close();
  await browser.close();
});

// The GIF stands for the background that a refused video leaves in place.
async function showGif() {
  await session.evaluate(function () { return loadFile(window.__files.keep, false); });
  await uploadsEnded(session);
  await session.clearCommands();
}

// Loads window.__files[key] as the background and says how it went: what
// the rewriter made of it, what the video element was given (the file
// itself or a MediaSource), and what the page shows then.
async function loadWatched(key) {
  const thrown = await session.evaluate(async function (key) {
    try {
      await mp4VideoFragments(window.__files[key]);
      return null;
    } catch (error) {
      return [error instanceof Error, error.message];
    }
  }, key);
  return Object.assign({ thrown: thrown }, await loadHanded(session, key));
}

describe("videos through a MediaSource", function () {
  const played = [
    { clip: "mp4", what: "an H.264 MP4 with B-frames and its movie header at the end", mime: "video/mp4" },
    { clip: "webm", what: "a VP8 WebM", mime: "video/webm" }
  ];
  for (const row of played) {
    it("plays " + row.what + " as the moving background in a loop and stores the file unchanged", async function () {
      const bytes = clips[row.clip];
      const name = CLIPS[row.clip][0];
      await session.evaluate(function () {
        clearMedia();
        document.getElementById("status").textContent = "";
        window.__videoUploads = 0;
        window.__loop = { top: 0, wrapped: false };
        window.__acks.chunks.length = 0;
      });
      await session.clearCommands();
      await chooseFile(session, "image", name, row.mime, bytes);
      await waitFor(session, function () { return Boolean(media) || /could not/.test(document.getElementById("status").textContent); }, "the video to load");
      // The element never loops by itself: the stream is fed again after
      // itself, so the video loops without a seek.
      assert.deepEqual(await session.evaluate(function () {
        if (!media) return document.getElementById("status").textContent;
        window.__seeks = 0;
        media.el.addEventListener("seeking", function () { window.__seeks++; });
        return [media.kind, media.sourceBuffers, media.url.slice(0, 5), media.el.muted, media.el.loop];
      }), ["video", true, "blob:", true, false]);
      assert.equal(await status(session), "Loaded: " + name + LOADED);
      // Pictures keep reaching the texture past the end of the video (1.2 s)
      // and again from its start, twice.
      await waitFor(session, function () {
        const loop = window.__loop;
        const t = mediaTimeNow();
        if (t > loop.top) loop.top = t;
        if (loop.top > 0.9 && t < loop.top - 0.5) {
          loop.wrapped = (loop.wrapped || 0) + 1;
          loop.top = t;
        }
        return loop.wrapped >= 2 && window.__videoUploads > 2;
      }, "the video to play through its end and on from its start");
      assert.equal(await session.evaluate(function () { return window.__seeks; }), 0, "no seek to loop");
      assert.deepEqual(await session.evaluate(function () { return [iw, ih]; }), [160, 120]);
      await uploadsEnded(session);
      const sent = await mediaCommands(session);
      assert.deepEqual(withoutSeq([sent[0], sent[sent.length - 1]]), [
        { type: "mediaBegin", slot: "bg", mime: row.mime, name: name, size: bytes.length },
        { type: "mediaLocate", slot: "bg", name: name, size: bytes.length }
      ]);
      const stored = await session.evaluate(function () { return window.__acks.chunks; });
      assert.ok(Buffer.concat(stored.map(function (chunk) { return Buffer.from(chunk, "base64"); })).equals(bytes), "the stored bytes are the file's");
    });
  }

  it("renders from the live video: no second element, seeks it and puts one picture into the texture per seek", async function () {
    await putFile(session, "render", clips.mp4, "clip.mp4", "video/mp4");
    await session.evaluate(async function () {
      await loadFile(window.__files.render, false);
      window.__videoUploads = 0;
    });
    await waitFor(session, function () { return window.__videoUploads > 0; }, "the video to play");
    assert.equal(await session.evaluate(function () { return media.sourceBuffers; }), true);
    try {
      await session.evaluate(async function () {
        rendering = true;
        mediaPause();
        await mediaPrepareRender();
        window.__videoUploads = 0;
      });
      assert.deepEqual(await session.evaluate(function () { return ["rel" in media, media.el.paused]; }), [false, true]);
      // Media times count from the first picture, which B-frames put a
      // little after the stream's 0. Frames recorded with one media time
      // keep the picture the first of them put into the texture (the
      // element's picture, taken again, need not be the same).
      const seeks = [[-1, 0, null], [0.8, 1, 0.8001], [0.8, 1, 0.8001], [0.8, 1, 0.8001], [0.2, 2, 0.2001], [0.2, 2, 0.2001]];
      for (const [time, uploads, at] of seeks) {
        const seen = await session.evaluate(async function (time) {
          await mediaSeek(time);
          return [window.__videoUploads, videoTimeOf(media, media.el.currentTime) - media.start, media.el.paused, "rel" in media];
        }, time);
        assert.deepEqual([seen[0], seen[2], seen[3]], [uploads, true, false], "seek to " + time);
        if (at !== null) assert.ok(Math.abs(seen[1] - at) < 1e-9, "the live video at " + seen[1] + " after a seek to " + time);
      }
      // A player whose decoder was flushed can have no picture to give
      // for a while (its upload comes out transparent): the render asks
      // again until it has one, however long that takes, and seeks it
      // again when it stands meanwhile (a paused player decodes again only
      // for a seek), each time after a longer wait. The texture keeps its
      // picture, opaque, until the real one comes. `emptyPictures`: so many
      // uploads come out empty; `emptyMs`: every upload for so long (page
      // time); `seeks`: how often the player is sought again at least.
      const empty = [
        { time: 0.4, emptyPictures: 2, seeks: 0 },
        { time: 0.6, emptyMs: 20000, seeks: 2 }
      ];
      for (const row of empty) {
        // The page's clock stands still unless moved: it is moved on while
        // the render asks again.
        const asked = session.evaluate(async function (row) {
          // The texture's picture as a sum of its pixels' weighted values,
          // and its least opacity.
          function picture() {
            const frame = gl.createFramebuffer();
            gl.bindFramebuffer(gl.FRAMEBUFFER, frame);
            gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
            const pixels = new Uint8Array(4 * iw * ih);
            gl.readPixels(0, 0, iw, ih, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
            gl.bindFramebuffer(gl.FRAMEBUFFER, null);
            gl.deleteFramebuffer(frame);
            let sum = 0;
            let opacity = 255;
            for (let i = 0; i < pixels.length; i += 4) {
              sum = (sum * 31 + pixels[i] + 7 * pixels[i + 1] + 13 * pixels[i + 2]) % 1000000007;
              opacity = Math.min(opacity, pixels[i + 3]);
            }
            return [sum, opacity];
          }
          const counted = gl.texImage2D;
          const start = performance.now();
          let left = row.emptyPictures || 0;
          let kept = null;
          gl.texImage2D = function () {
            const source = arguments[arguments.length - 1];
            if (source instanceof HTMLVideoElement) {
              // (countVideoUploads counts the real ones.)
              if (left > 0 || performance.now() - start < (row.emptyMs || 0)) {
                left--;
                window.__videoUploads++;
                const blank = document.createElement("canvas");
                blank.width = source.videoWidth;
                blank.height = source.videoHeight;
                return counted.apply(null, Array.prototype.slice.call(arguments, 0, -1).concat([blank]));
              }
              // What the texture held up to the first real picture.
              if (kept === null) kept = picture();
            }
            return counted.apply(null, arguments);
          };
          const seeks = [];
          const sought = function () { seeks.push(performance.now() - start); };
          const el = media.el;
          el.addEventListener("seeking", sought);
          const before = picture();
          window.__videoUploads = 0;
          try {
            await mediaSeek(row.time);
          } finally {
            gl.texImage2D = counted;
            el.removeEventListener("seeking", sought);
          }
          return { before: before, kept: kept, after: picture(), asked: window.__videoUploads, ms: performance.now() - start, seeks: seeks };
        }, row);
        let settled = false;
        asked.then(function () { settled = true; }, function () { settled = true; });
        while (!settled) await session.run(50);
        const seen = await asked;
        const label = "a seek to " + row.time + " with " + (row.emptyMs ? row.emptyMs + " ms" : row.emptyPictures + " pictures") + " empty first: " +
          JSON.stringify(seen);
        assert.deepEqual(seen.kept, seen.before, label + ": the texture kept its picture meanwhile");
        assert.equal(seen.after[1], 255, label + ": the texture holds a picture");
        assert.notDeepEqual(seen.after, seen.before, label + ": the real picture went in");
        if (row.emptyPictures) assert.equal(seen.asked, row.emptyPictures + 1, label);
        else assert.ok(seen.ms >= row.emptyMs, label);
        // The seek to the time, then the seeks again, each after a longer wait.
        assert.ok(seen.seeks.length >= 1 + row.seeks, label + ": sought again " + (seen.seeks.length - 1) + " times");
        const gaps = seen.seeks.slice(1).map(function (at, k) { return at - seen.seeks[k]; });
        for (let k = 1; k < gaps.length; k++) assert.ok(gaps[k] > gaps[k - 1], label + ": ever longer waits before a seek again");
      }
    } finally {
      // A render left running would hold every later load back.
      await session.evaluate(function () {
        mediaEndRender();
        mediaResume();
        rendering = false;
        window.__videoUploads = 0;
      });
    }
    await waitFor(session, function () { return !media.el.paused && window.__videoUploads > 2; }, "live pictures again");
    await uploadsEnded(session);
  });

  // Each clip goes in as loadVideo feeds it: the pieces of its plan through
  // feedVideoSource. The MediaSource must then hold the whole video, from 0
  // to its duration in one range, and an MP4's fragments every picture of
  // its picture track and no other track.
  const feeds = [
    { clip: "mp4", what: "an MP4 with B-frames and its movie header at the end", layout: { moovLast: true, ctts: true } },
    { clip: "flat", what: "an MP4 without B-frames", layout: { ctts: false } },
    { clip: "front", what: "an MP4 with its movie header at the front", layout: { moovLast: false, ctts: true } },
    { clip: "mov", what: "a QuickTime movie", layout: { brand: "qt  " } },
    { clip: "sound", what: "an MP4 whose first track is AAC sound", layout: { tracks: 2 } },
    { clip: "large", what: "an MP4 of several fragments with B-frames", pieces: 3, layout: { ctts: true } },
    { clip: "fragmented", what: "an MP4 made of fragments already (a movie header with mvex, then moof boxes)", layout: {} },
    { clip: "webm", what: "a VP8 WebM", type: 'video/webm; codecs="vp8"' },
    { clip: "webmSound", what: "a WebM with Opus sound (its picture track alone)", type: 'video/webm; codecs="vp8"' },
    { clip: "largeWebm", what: "a WebM over 1 MiB", pieces: 3, type: 'video/webm; codecs="vp8"' }
  ];
  const AVC_PROFILES = { "Constrained Baseline": 0x42, Baseline: 0x42, Main: 0x4d, High: 0x64 };
  for (const row of feeds) {
    it("feeds " + row.what + " whole into a MediaSource", async function () {
      const bytes = clips[row.clip];
      const facts = videoFacts(bytes, CLIPS[row.clip][0]);
      const mp4 = !row.type;
      if (mp4) {
        const layout = layoutOf(bytes);
        for (const key of Object.keys(row.layout)) assert.equal(layout[key], row.layout[key], "the clip's " + key);
      }
      await putFile(session, "feed", bytes, CLIPS[row.clip][0]);
      // An MP4's pieces come back to be read here; a WebM's are only counted.
      const fed = await feedPlan(session, "feed", mp4);
      assert.ok(fed, "a plan for the MediaSource");
      if (mp4) {
        // The tracks of the init segment and the pictures of the fragments.
        const [init, ...fragments] = fed.pieces;
        const moov = boxAt(init, ["moov"]);
        fed.tracks = boxesIn(init, moov.body, moov.end).filter(function (b) { return b.type === "trak"; }).length;
        fed.pictures = fragments.reduce(function (sum, f) { return sum + f.readUInt32BE(boxAt(f, ["moof", "traf", "trun"]).body + 4); }, 0);
        const hex = function (v) { return v.toString(16).padStart(2, "0"); };
        assert.match(fed.type, new RegExp('^video/mp4; codecs="avc1\\.' + hex(AVC_PROFILES[facts.profile]) + "[0-9a-f]{2}" + hex(facts.level) + '"$'));
        assert.deepEqual([fed.tracks, fed.pictures], [1, facts.frames], "one track, every picture");
      } else {
        assert.equal(fed.type, row.type);
      }
      const pieces = mp4 ? fed.pieces.length : fed.pieces;
      assert.equal(fed.fedPieces, pieces, "every piece went in");
      assert.ok(pieces >= (row.pieces || 2), pieces + " pieces");
      assert.equal(fed.ranges.length, 1, "one buffered range: " + JSON.stringify(fed.ranges));
      // The stream holds the video from its first picture (which B-frames
      // put a little after 0) for as long as the video lasts.
      const [start, end] = fed.ranges[0];
      assert.ok(Math.abs(start - fed.start) <= facts.frame + 1e-6, "buffered from " + start + ", the first picture at " + fed.start);
      assert.ok(Math.abs(end - fed.start - facts.duration) <= facts.frame + 1e-6, "buffered to " + end + ", the video lasts " + facts.duration);
    });
  }

  // Bytes after the track entries can hold a CodecID-like text by chance
  // (here after the end of the segment); they must not change the type.
  it("reads the codecs of a WebM from its track entries, not from what follows them", async function () {
    const tail = Buffer.concat([clips.webm, Buffer.from("\x86\x85V_XYZ", "latin1")]);
    await putFile(session, "tail", tail, "tail.webm");
    const type = await session.evaluate(async function () { return (await videoSourcePlan(window.__files.tail)).type; });
    assert.equal(type, 'video/webm; codecs="vp8"');
  });
});

// A render has no deadline: each recorded media time gets its own picture
// however slowly the player works, a player that stands is sought again,
// and no other picture ever takes its place. Stand-in players
// (support/render-player.js) take their time on the page's fake clock:
// seconds or minutes for a load, a feed, a seek or a picture. Times are
// given as picture numbers (0.04 s each; TIMES unless `times`); `pictures`:
// the texture's picture after each time (null: it holds what it had before
// the render); `fault`: the player broke for good; `check(seen)`: what the
// players did.
describe("a render at any pace", function () {
  const TIMES = [3, 3, 7, 7, 2, 12];
  const copies = function (seen) { return seen.players.slice(1); };
  const gapsOf = function (seeks) { return seeks.slice(1).map(function (s, k) { return s[0] - seeks[k][0]; }); };
  const growing = function (gaps) { return gaps.every(function (gap, k) { return k === 0 || gap > gaps[k - 1]; }); };
  const rows = [
    {
      what: "a copy from the object URL that loads for 60 s and takes 25 s for each seek: sought once per time",
      kind: "url", players: [{}, { loadMs: 60000, seekMs: 25000 }],
      check: function (seen) {
        assert.equal(copies(seen).length, 1, "the copy is made once");
        assert.deepEqual(copies(seen)[0].seeks.map(function (s) { return Math.round(s[1] * 25); }), [3, 7, 2, 12], "one seek per time");
        assert.ok(seen.ms >= 160000, seen.ms + " ms");
      }
    },
    {
      what: "a fed player whose feed brings the times over 40 s, and that takes 25 s for each seek: sought once a time is held",
      kind: "fed", players: [{ heldAfterMs: 40000, seekMs: 25000 }],
      check: function (seen) {
        const seeks = seen.players[0].seeks;
        assert.deepEqual(seeks.map(function (s) { return Math.round(s[1] * 25); }), [3, 7, 2, 12], "one seek per time");
        for (const [ms, time] of seeks) assert.ok(ms >= 40000 * time / 2, "sought at " + ms + " ms, once " + time + " s was held");
      }
    },
    {
      what: "a fed player that presents each picture 10 s after its seek ended: sought again after ever longer waits",
      kind: "fed", players: [{ seekMs: 1000, presentMs: 10000 }],
      check: function (seen) {
        const first = seen.players[0].seeks.filter(function (s) { return Math.round(s[1] * 25) === 3; });
        assert.ok(first.length >= 2 && growing(gapsOf(first)), JSON.stringify(first));
      }
    },
    {
      what: "a copy whose first seek never ends: sought again, once that seek stood 30 s",
      kind: "url", players: [{}, { seekMs: [-1, 500] }],
      check: function (seen) {
        const seeks = copies(seen)[0].seeks;
        assert.ok(seeks[1][0] - seeks[0][0] >= 30000 && Math.round(seeks[1][1] * 25) === 3, JSON.stringify(seeks));
      }
    },
    {
      what: "a fed player whose seeks land on the picture before, twice: sought again, never that picture taken",
      kind: "fed", players: [{ seekMs: 500, wrongSeeks: 2 }],
      check: function (seen) {
        // It answered: it is sought again without ever longer waits.
        const seeks = seen.players[0].seeks;
        assert.ok(seeks.length === 6 && gapsOf(seeks.slice(0, 3)).every(function (gap) { return gap >= 2000 && gap < 4000; }), JSON.stringify(seeks));
        assert.deepEqual(seen.players[0].presented.slice(0, 3), [2, 2, 3], "the picture before presented first, twice");
      }
    },
    {
      what: "a fed player whose seeks land on the picture before three times: built again, never that picture taken",
      kind: "fed", players: [{ seekMs: 300, wrongSeeks: 3 }, { seekMs: 300 }],
      check: function (seen) {
        assert.equal(seen.players.length, 2, "built again once");
        assert.deepEqual(seen.players[0].presented.slice(0, 3), [2, 2, 2], "the picture before presented three times");
      }
    },
    {
      what: "fed players whose seeks always land on the picture before: broken for good, the texture keeps what it had",
      kind: "fed", players: [{ seekMs: 300, wrongSeeks: 99 }], pictures: [null, null, null, null, null, null], fault: true,
      check: function (seen) { assert.equal(seen.players.length, 3, "built again twice"); }
    },
    {
      what: "a copy with no picture to give for 3 s after each seek: sought again in place",
      kind: "url", players: [{}, { seekMs: 200, emptyMs: 3000 }],
      check: function (seen) {
        const seeks = copies(seen)[0].seeks;
        assert.ok(seeks.length >= 2 && seeks[1][1] === seeks[0][1], JSON.stringify(seeks));
      }
    },
    {
      what: "a fed player that presents the picture before on its way to each one",
      kind: "fed", players: [{ seekMs: 2000, onWay: true }],
      check: function (seen) { assert.deepEqual(seen.players[0].presented.slice(0, 2), [2, 3]); }
    },
    {
      what: "a copy that breaks, made again",
      kind: "url", players: [{}, { breakAtSeek: 2 }, {}],
      check: function (seen) { assert.equal(copies(seen).length, 2); }
    },
    {
      what: "a fed player that breaks, built again",
      kind: "fed", players: [{ breakAtSeek: 3 }, {}],
      check: function (seen) { assert.equal(seen.players.length, 2); }
    },
    {
      what: "a copy that breaks again each time it is made anew: broken for good, the last right picture kept",
      kind: "url", players: [{}, { breakAtSeek: 3 }, { breakAtSeek: 1 }], pictures: [3, 3, 7, 7, 7, 7], fault: true,
      check: function (seen) { assert.equal(copies(seen).length, 3, "made again twice"); }
    },
    {
      what: "a fed player broken for good at its first seek: the texture keeps what it had",
      kind: "fed", players: [{ breakAtSeek: 1 }], pictures: [null, null, null, null, null, null], fault: true,
      check: function (seen) { assert.equal(seen.players.length, 3, "built again twice"); }
    }
  ];
  for (const row of rows) {
    it("takes each time's own picture from " + row.what, async function () {
      const page = await openMediaPage(browser, { transform: withRenderPlayerHooks });
      try {
        await page.evaluate(installRenderPlayers);
        await page.evaluate(function (args) {
          window.__stand.record(args.kind, args.players);
          window.__stand.render(args.times.map(function (n) { return n * 0.04; }));
        }, { kind: row.kind, players: row.players, times: row.times || TIMES });
        // The page's time runs on until the render is done: far longer
        // than any row's players take, however often they are asked again.
        // The deadline is real time, for a loaded machine.
        const deadline = Date.now() + 240000;
        for (let ran = 0; !(await page.evaluate(function () { return window.__stand.done; })); ran += 500) {
          if (Date.now() > deadline || ran > 1800000) throw new Error("the render did not end in " + ran + " ms of page time");
          await page.run(500);
        }
        const seen = await page.evaluate(function () {
          const stand = window.__stand;
          return {
            done: stand.done, uploads: stand.uploads, ms: stand.done.at,
            players: stand.players.map(function (p) { return { seeks: p.seeks.map(function (s) { return [s[0] - p.made, s[1]]; }), presented: p.presented }; })
          };
        });
        const label = JSON.stringify(seen).slice(0, 1500);
        assert.equal(seen.done.error, undefined, label);
        const pictures = row.pictures || row.times || TIMES;
        assert.deepEqual(seen.done.pictures, pictures, label);
        // One picture per time, each the right one, nothing else.
        assert.deepEqual(seen.uploads, pictures.filter(function (n, k) { return n !== null && n !== pictures[k - 1]; }), label);
        assert.equal(seen.done.fault, Boolean(row.fault), label);
        row.check(seen);
      } finally {
        await page.close();
      }
    });
  }
});

// VP9 in MP4, as Chromium's MediaRecorder writes it (fragments after an
// empty movie header, Opus sound): the web view's MediaSource takes VP9 in
// MP4, so its fragments go in as MP4 with the picture track alone.
describe("a browser's VP9 recording in MP4", function () {
  it("feeds every picture of it whole into a MediaSource", async function () {
    const [recording] = await recordCanvas(browser, ["video/mp4;codecs=vp9,opus"]);
    const facts = videoFacts(recording, "recording.mp4");
    await putFile(session, "vp9", recording, "recording.mp4", "video/mp4");
    const fed = await feedPlan(session, "vp9", true);
    assert.ok(fed, "a plan for the MediaSource");
    assert.match(fed.type, /^video\/mp4; codecs="vp09\.00\.\d\d\.08"$/);
    const [init, ...fragments] = fed.pieces;
    const moov = boxAt(init, ["moov"]);
    const tracks = boxesIn(init, moov.body, moov.end).filter(function (b) { return b.type === "trak"; }).length;
    const pictures = fragments.reduce(function (sum, f) { return sum + f.readUInt32BE(boxAt(f, ["moof", "traf", "trun"]).body + 4); }, 0);
    assert.deepEqual([tracks, pictures], [1, facts.frames], "one track, every picture");
    assert.equal(fed.ranges.length, 1, "one buffered range: " + JSON.stringify(fed.ranges));
    const [start, end] = fed.ranges[0];
    assert.ok(Math.abs(end - start - facts.duration) <= 0.1, "buffered " + (end - start) + " s of " + facts.duration + " s");
  });
});

describe("MP4 files the rewriter refuses", function () {
  const STBL = ["moov", "trak", "mdia", "minf", "stbl"];
  const middle = function (box) { return (box.start + box.end) >> 1; };
  // `refusal`: what the page says when the file cannot be played by its
  // object URL either; without it, the engine's own reader may still
  // make something of the file.
  const refusals = [
    {
      what: "a file cut in the middle of its sample tables", clip: "mp4", message: "MP4: box size", refusal: CANNOT_PLAY,
      make: function (b) { return b.subarray(0, middle(boxAt(b, STBL.concat("stsz")))); }
    },
    {
      what: "a file cut in the middle of its movie header at the front", clip: "front", message: "MP4: box size", refusal: CANNOT_PLAY,
      make: function (b) { return b.subarray(0, middle(boxAt(b, ["moov"]))); }
    },
    {
      what: "a sample description whose size runs past the file", clip: "mp4", message: "MP4: box size",
      make: function (b) { const stsd = boxAt(b, STBL.concat("stsd")); return withU32(b, stsd.start, b.length); }
    },
    {
      what: "a sample size table claiming more sizes than it holds", clip: "mp4", message: "MP4: stsz entries",
      make: function (b) { const stsz = boxAt(b, STBL.concat("stsz")); return withU32(b, stsz.body + 8, b.readUInt32BE(stsz.body + 8) + 1000); }
    },
    {
      what: "one sample size for 2^32 - 1 samples", clip: "mp4", message: "MP4: stsz entries",
      make: function (b) { const stsz = boxAt(b, STBL.concat("stsz")); return withU32(withU32(b, stsz.body + 4, 1), stsz.body + 8, 0xffffffff); }
    },
    {
      what: "chunk offsets past the end of the file", clip: "mp4", message: "MP4: sample outside the file",
      make: function (b) {
        const stco = boxAt(b, STBL.concat("stco"));
        let copy = b;
        for (let i = 0; i < b.readUInt32BE(stco.body + 4); i++) copy = withU32(copy, stco.body + 8 + i * 4, b.readUInt32BE(stco.body + 8 + i * 4) + b.length);
        return copy;
      }
    },
    {
      what: "a last chunk running past the end of the file", clip: "mp4", message: "MP4: sample outside the file",
      make: function (b) { const stco = boxAt(b, STBL.concat("stco")); return withU32(b, stco.body + 8 + (b.readUInt32BE(stco.body + 4) - 1) * 4, b.length - 10); }
    },
    {
      what: "sample-to-chunk entries that do not follow one another", clip: "mp4", message: "MP4: stsc order",
      make: function (b) { const stsc = boxAt(b, STBL.concat("stsc")); return withU32(b, stsc.body + 8, 0); }
    },
    {
      what: "a fragment's sample run claiming 2^32 - 1 samples", clip: "fragmented", message: "MP4: trun entries",
      make: function (b) { const trun = boxAt(b, ["moof", "traf", "trun"]); return withU32(withU32(b, trun.body, 0x000001), trun.body + 4, 0xffffffff); }
    },
    {
      what: "a fragment's data before the start of the file", clip: "fragmented", message: "MP4: sample outside the file",
      make: function (b) { const trun = boxAt(b, ["moof", "traf", "trun"]); return withU32(b, trun.body + 8, 0x80000000); }
    },
    { what: "an MP4 without a picture track", clip: "audioOnly", message: "MP4: no video track", refusal: "no video track", make: function (b) { return b; } }
  ];
  for (const row of refusals) {
    it("falls back to the object URL for " + row.what, async function () {
      await showGif();
      await putFile(session, "broken", row.make(clips[row.clip]), "broken.mp4", "video/mp4");
      const seen = await loadWatched("broken");
      assert.deepEqual(seen.thrown, [true, row.message]);
      assert.deepEqual(seen.handed, ["File"]);
      if (row.refusal) {
        assert.deepEqual([seen.status, seen.kind], ["Media could not be loaded: " + row.refusal, "gif"]);
        assert.deepEqual(await mediaCommands(session), []);
      } else {
        assert.ok(seen.kind === "gif" ? seen.status === "Media could not be loaded: " + CANNOT_PLAY : seen.sourceBuffers === false,
          "refused, or played from the object URL: " + JSON.stringify(seen));
      }
      await uploadsEnded(session);
    });
  }

  it("leaves an Ogg video to its object URL", async function () {
    await showGif();
    await putFile(session, "ogg", clips.ogv, "clip.ogv", "video/ogg");
    const plan = await session.evaluate(async function () { return videoSourcePlan(window.__files.ogg); });
    assert.equal(plan, null);
    const seen = await loadWatched("ogg");
    assert.deepEqual(seen.handed, ["File"]);
    // Chromium has stopped playing Theora; an engine that plays it shows the video.
    const playable = await session.evaluate(function () { return document.createElement("video").canPlayType('video/ogg; codecs="theora"') !== ""; });
    if (playable) assert.deepEqual([seen.kind, seen.sourceBuffers], ["video", false]);
    else assert.deepEqual([seen.status, seen.kind], ["Media could not be loaded: " + CANNOT_PLAY, "gif"]);
    await uploadsEnded(session);
  });

});

describe("HEVC in MP4 and QuickTime", function () {
  // Decoder configurations and the codec each names (ISO/IEC 14496-15,
  // Annex E): profile space, tier and profile; the compatibility flags,
  // reversed; the level; the constraint bytes up to the last that is not 0.
  const configurations = [
    { what: "Main at level 3.1, progressive", type: "hvc1", profile: 0x01, flags: 0x60000000, constraints: [0xb0, 0, 0, 0, 0, 0], level: 93, codec: "hvc1.1.6.L93.B0" },
    { what: "Main 10 at level 4", type: "hvc1", profile: 0x02, flags: 0x20000000, constraints: [0x90, 0, 0, 0, 0, 0], level: 120, codec: "hvc1.2.4.L120.90" },
    {
      what: "profile space 1, high tier, range extensions", type: "hev1", profile: 0x40 | 0x20 | 0x04, flags: 0x82000000,
      constraints: [0xb0, 0x23, 0, 0, 0, 0], level: 120, codec: "hev1.A4.41.H120.B0.23"
    },
    { what: "no constraint flags", type: "hvc1", profile: 0x01, flags: 0x40000000, constraints: [0, 0, 0, 0, 0, 0], level: 60, codec: "hvc1.1.2.L60" },
    { what: "zero bytes before the last constraint byte", type: "hvc1", profile: 0x01, flags: 0x60000000, constraints: [0x90, 0, 0, 0, 0, 0x01], level: 93, codec: "hvc1.1.6.L93.90.00.00.00.00.01" },
    { what: "a configuration cut before its level", type: "hvc1", profile: 0x01, flags: 0x60000000, constraints: [0x90, 0, 0, 0, 0, 0], level: null, codec: null }
  ];
  it("names the codec from the decoder configuration", async function () {
    const named = await session.evaluate(function (rows) {
      return rows.map(function (row) {
        const body = [1, row.profile, row.flags >>> 24, (row.flags >>> 16) & 255, (row.flags >>> 8) & 255, row.flags & 255].concat(row.constraints);
        if (row.level !== null) body.push(row.level, 0xf0, 0, 0xfc, 0xfd, 0xf8, 0xf8, 0, 0, 0x0f, 0);
        const bytes = new Uint8Array(8 + body.length);
        bytes.set(body, 8);
        return mp4HevcCodec(bytes, row.type, { body: 8, end: bytes.length });
      });
    }, configurations);
    assert.deepEqual(named, configurations.map(function (row) { return row.codec; }), configurations.map(function (row) { return row.what; }).join("; "));
  });

  // Chromium plays no HEVC: its MediaSource is told to take HEVC types, as
  // the web view's does, and the rewritten file is read here.
  const files = [
    { clip: "hevc", what: "an HEVC MP4 (hvc1) whose first track is AAC sound", entry: "hvc1", profile: 1, compatible: "6" },
    { clip: "hev1", what: "an HEVC MP4 with its parameter sets in the stream (hev1)", entry: "hev1", profile: 1, compatible: "6" },
    { clip: "hevc10", what: "a 10-bit HEVC QuickTime movie", entry: "hvc1", profile: 2, compatible: "4" }
  ];
  for (const row of files) {
    it("plans " + row.what + " for a MediaSource that takes HEVC, and none for one that does not", async function () {
      const bytes = clips[row.clip];
      const facts = videoFacts(bytes, CLIPS[row.clip][0]);
      await putFile(session, "hevc", bytes, CLIPS[row.clip][0]);
      const planned = await session.evaluate(async function () {
        const refused = await videoSourcePlan(window.__files.hevc);
        const takes = MediaSource.isTypeSupported;
        MediaSource.isTypeSupported = function (type) { return /codecs="(hvc1|hev1)\./.test(type) || takes.call(MediaSource, type); };
        try {
          const plan = await videoSourcePlan(window.__files.hevc);
          const segments = [];
          if (plan) for await (const piece of plan.pieces()) segments.push(piece.bytes || await piece.load());
          return { refused: refused, type: plan && plan.type, segments: segments };
        } finally {
          MediaSource.isTypeSupported = takes;
        }
      });
      assert.equal(planned.refused, null, "Chromium's own MediaSource takes no HEVC");
      assert.match(planned.type, new RegExp('^video/mp4; codecs="' + row.entry + "\\." + row.profile + "\\." + row.compatible + "\\.L" + facts.level + '(\\.[0-9A-F]{2})*"$'));
      const [init, ...fragments] = planned.segments.map(function (s) { return Buffer.from(s.buffer, s.byteOffset, s.byteLength); });
      const moov = boxAt(init, ["moov"]);
      const stsd = boxAt(init, ["moov", "trak", "mdia", "minf", "stbl", "stsd"]);
      const entry = boxesIn(init, stsd.body + 8, stsd.end)[0];
      assert.deepEqual([boxesIn(init, moov.body, moov.end).filter(function (b) { return b.type === "trak"; }).length, entry.type,
        boxesIn(init, entry.body + 78, entry.end).some(function (b) { return b.type === "hvcC"; })], [1, row.entry, true], "one track, its HEVC description");
      const pictures = fragments.reduce(function (sum, f) { return sum + f.readUInt32BE(boxAt(f, ["moof", "traf", "trun"]).body + 4); }, 0);
      assert.equal(pictures, facts.frames, "every picture");
    });
  }
});

describe("other engines", function () {
  it("play videos from their object URL and take only WebKit on Linux for the web view", async function () {
    const plain = await openMediaPage(browser);
    try {
      await putFile(plain, "webm", clips.webm, "clip.webm", "video/webm");
      await plain.evaluate(function () { return loadFile(window.__files.webm, false); });
      assert.deepEqual(await plain.evaluate(function () {
        return [videoNeedsSourceBuffers(), media && media.kind, media && media.sourceBuffers, media && media.url.slice(0, 5)];
      }), [false, "video", false, "blob:"]);
      const agents = [
        [WEB_VIEW_AGENT, true],
        ["Mozilla/5.0 (X11; Ubuntu; Linux aarch64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", true],
        [WEB_VIEW_AGENT, false, "no MediaSource"],
        ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36", false],
        ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chromium/131.0.0.0 Safari/537.36", false],
        ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36 Edg/131.0.0.0", false],
        ["Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36", false],
        ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", false],
        ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", false],
        ["Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", false]
      ];
      const taken = await plain.evaluate(function (list) {
        const source = window.MediaSource;
        try {
          return list.map(function (row) {
            Object.defineProperty(navigator, "userAgent", { configurable: true, get: function () { return row[0]; } });
            window.MediaSource = row[2] ? undefined : source;
            return videoNeedsSourceBuffers();
          });
        } finally {
          window.MediaSource = source;
          delete navigator.userAgent;
        }
      }, agents);
      assert.deepEqual(taken, agents.map(function (row) { return row[1]; }));
      await uploadsEnded(plain);
    } finally {
      await plain.close();
    }
  });
});
