// Which pictures of an MP4 the background shows when the page feeds it
// through a MediaSource, as in the editor's web view on Linux: what the edit
// list presents (a file trimmed inside a group of pictures or on a keyframe,
// an edit that ends early, an empty edit, the B-frames' shift alone), a movie
// header whose sample table goes on in fragments, downloads cut short, and
// the track header's rotation. What each file should show comes from how it
// was made and from ffmpeg's and ffprobe's reading of it.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launch } = require("./support/harness");
const { boxesIn, boxAt } = require("./support/mp4");
const { WEB_VIEW_AGENT, ffmpegClip, putFile, uploadResponder, restoredPage, waitFor, uploadsEnded, loadHanded, feedPlan, realTimePasses } = require("./support/media");

const FPS = 25;
// A case that has not ended by then never will (the page's own time-outs
// do not run on the page's paused clock).
const PAGE_WAIT_MS = 180000;
// A render's seeks end well within this, each waiting at most for its
// picture and a few tries, on a loaded machine.
const SEEKS_WAIT_MS = 100000;
// 2 s of 64 x 48 pictures, each telling its index N by its grey (luma 16 +
// 4 N, about 4.7 RGB steps from the next), in groups of exactly 25 pictures
// with B-frames: keyframes at pictures 0 and 25.
const COUNTER = ["-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=2,geq=lum=16+N*4:cb=128:cr=128"];
const H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "10", "-g", "25", "-bf", "2", "-x264opts", "b-adapt=0:scenecut=0:keyint_min=25"];
const KEYS = [0, 25];
// Grey with a red block in the top-left quarter of each side: one corner of
// the 5 x 5 texture sample.
const MARKED = ["-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25:d=1,drawbox=x=0:y=0:w=16:h=12:color=red:t=fill"];

// The web view's user agent makes Chromium's page take the MediaSource path;
// both pages answer the upload commands and can read the background texture.
const TEXTURE_SAMPLE = fs.readFileSync(path.join(__dirname, "..", "e2e", "texture-sample.js"), "utf8");
const PLAIN_INIT = "(" + uploadResponder + ")();\n" + TEXTURE_SAMPLE;
const WEB_VIEW_INIT = "Object.defineProperty(navigator, \"userAgent\", { get: function () { return " + JSON.stringify(WEB_VIEW_AGENT) +
  "; } });\n" + PLAIN_INIT;

function inFolder(fn) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-plans-"));
  try {
    return fn(folder);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

function tool(name, args) {
  const run = spawnSync(name, args, { maxBuffer: 256 * 1024 * 1024 });
  if (run.status !== 0) throw new Error(name + " failed: " + run.stderr);
  return run.stdout;
}

// ffmpeg run on `bytes` with input options `before` and output options `after`.
function ffmpegOn(bytes, before, after) {
  return inFolder(function (folder) {
    const input = path.join(folder, "in.mp4");
    const output = path.join(folder, "out.mp4");
    fs.writeFileSync(input, bytes);
    tool("ffmpeg", ["-loglevel", "error", "-y", ...before, "-i", input, ...after, output]);
    return fs.readFileSync(output);
  });
}

// The pictures ffmpeg presents (edit list and rotation applied), as PPM
// pictures: { w, h, pixel(x, y) }.
function ffmpegPictures(bytes, frames) {
  const out = inFolder(function (folder) {
    const input = path.join(folder, "in.mp4");
    fs.writeFileSync(input, bytes);
    const limit = frames ? ["-frames:v", String(frames)] : [];
    return tool("ffmpeg", ["-loglevel", "error", "-i", input, "-fps_mode", "passthrough", ...limit, "-f", "image2pipe", "-c:v", "ppm", "-"]);
  });
  const pictures = [];
  for (let at = 0; at < out.length;) {
    const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(out.toString("latin1", at, at + 32));
    if (!header) throw new Error("not a PPM picture at " + at);
    const w = Number(header[1]);
    const h = Number(header[2]);
    const data = at + header[0].length;
    pictures.push({ w: w, h: h, pixel: function (x, y) { return Array.from(out.subarray(data + 3 * (y * w + x), data + 3 * (y * w + x) + 3)); } });
    at = data + 3 * w * h;
  }
  return pictures;
}

// The picture track's packets in decode order, as ffprobe reads them.
function packets(bytes) {
  const json = inFolder(function (folder) {
    const input = path.join(folder, "in.mp4");
    fs.writeFileSync(input, bytes);
    return tool("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,size,pos,flags:stream_side_data=rotation", "-of", "json", input]);
  });
  const facts = JSON.parse(json);
  const list = facts.packets.map(function (p) { return { pts: Number(p.pts), size: Number(p.size), pos: Number(p.pos), key: p.flags[0] === "K" }; });
  const side = facts.streams && facts.streams[0] && facts.streams[0].side_data_list;
  list.rotation = side ? Number(side[0].rotation) : 0;
  return list;
}

// Each packet's picture index: its rank in presentation order.
function pictureIndices(list) {
  const order = list.map(function (p) { return p.pts; }).sort(function (a, b) { return a - b; });
  return list.map(function (p) { return order.indexOf(p.pts); });
}

const ELST = ["moov", "trak", "edts", "elst"];

// The file with its one edit (version 0) ending `seconds` after it starts.
function withEditLength(bytes, seconds) {
  const elst = boxAt(bytes, ELST);
  assert.deepEqual([bytes[elst.body], bytes.readUInt32BE(elst.body + 4)], [0, 1], "one edit, version 0");
  const scale = bytes.readUInt32BE(boxAt(bytes, ["moov", "mvhd"]).body + 12);
  const copy = Buffer.from(bytes);
  copy.writeUInt32BE(Math.round(seconds * scale), elst.body + 8);
  return copy;
}

// The file with an empty edit of `seconds` (a pause) before its edits. The
// movie header must come after the samples, which then stay where they are.
function withEmptyEdit(bytes, seconds) {
  const top = boxesIn(bytes, 0, bytes.length).map(function (b) { return b.type; });
  assert.ok(top.indexOf("moov") > top.indexOf("mdat"), "the movie header after the samples");
  const scale = bytes.readUInt32BE(boxAt(bytes, ["moov", "mvhd"]).body + 12);
  const elst = boxAt(bytes, ELST);
  const entry = Buffer.alloc(12);
  entry.writeUInt32BE(Math.round(seconds * scale), 0);
  entry.writeInt32BE(-1, 4);
  entry.writeUInt32BE(0x10000, 8);
  const out = Buffer.concat([bytes.subarray(0, elst.body + 8), entry, bytes.subarray(elst.body + 8)]);
  for (const types of [["moov"], ["moov", "trak"], ["moov", "trak", "edts"], ELST]) {
    const box = boxAt(bytes, types);
    out.writeUInt32BE(bytes.readUInt32BE(box.start) + 12, box.start);
  }
  out.writeUInt32BE(bytes.readUInt32BE(elst.body + 4) + 1, elst.body + 4);
  return out;
}

// `bytes` cut in the middle of packet k, the first at or after `from` whose
// packets before it show pictures 0 .. k - 1 without a gap: { bytes, whole:
// k, from: the whole file }.
function cutInPacket(bytes, from) {
  const list = packets(bytes);
  const index = pictureIndices(list);
  for (let k = from; k < list.length; k++) {
    if (index.slice(0, k).every(function (i) { return i < k; })) {
      return { bytes: bytes.subarray(0, list[k].pos + (list[k].size >> 1)), whole: k, from: bytes };
    }
  }
  throw new Error("no place to cut");
}

// The file with its `mdat` claiming 1000 bytes more than the file holds.
function withLongMdat(bytes) {
  const mdat = boxAt(bytes, ["mdat"]);
  assert.equal(mdat.end, bytes.length, "the samples at the end of the file");
  const copy = Buffer.from(bytes);
  copy.writeUInt32BE(mdat.end - mdat.start + 1000, mdat.start);
  return copy;
}

// The file with its first keyframe left out of the table of keyframes, as
// some writers leave it: its edit then starts where no keyframe the table
// names precedes it. The movie header must come after the samples, which
// then stay where they are.
function withoutFirstKeyframe(bytes) {
  const top = boxesIn(bytes, 0, bytes.length).map(function (b) { return b.type; });
  assert.ok(top.indexOf("moov") > top.indexOf("mdat"), "the movie header after the samples");
  const stss = boxAt(bytes, ["moov", "trak", "mdia", "minf", "stbl", "stss"]);
  assert.equal(bytes.readUInt32BE(stss.body + 8), 1, "the first sample is listed first");
  const out = Buffer.concat([bytes.subarray(0, stss.body + 8), bytes.subarray(stss.body + 12)]);
  for (const types of [["moov"], ["moov", "trak"], ["moov", "trak", "mdia"], ["moov", "trak", "mdia", "minf"], ["moov", "trak", "mdia", "minf", "stbl"],
    ["moov", "trak", "mdia", "minf", "stbl", "stss"]]) {
    const box = boxAt(bytes, types);
    out.writeUInt32BE(bytes.readUInt32BE(box.start) - 4, box.start);
  }
  out.writeUInt32BE(bytes.readUInt32BE(stss.body + 4) - 1, stss.body + 4);
  return out;
}

// The counter's greys, picture by picture, as ffmpeg decodes the clip; a
// grey is the index of the nearest of them, or -1 when none is close.
let greys = [];
function pictureOf(rgb) {
  let best = -1;
  for (let i = 0; i < greys.length; i++) if (best < 0 || Math.abs(greys[i] - rgb[1]) < Math.abs(greys[best] - rgb[1])) best = i;
  return best >= 0 && Math.abs(greys[best] - rgb[1]) <= 2 ? best : -1;
}

function centre(picture) {
  return picture.pixel(picture.w >> 1, picture.h >> 1);
}

let browser;
let web;
let plain;
let clips;
before(async function () {
  const made = {
    counter: ffmpegClip("counter.mp4", COUNTER, H264),
    front: ffmpegClip("front.mp4", COUNTER, H264.concat(["-movflags", "+faststart"])),
    headThenFragments: ffmpegClip("head.mp4", COUNTER, H264.concat(["-movflags", "frag_keyframe"])),
    fragments: ffmpegClip("fragments.mp4", COUNTER, H264.concat(["-movflags", "frag_keyframe+empty_moov"])),
    // Fragments by length, most of them starting inside a group of
    // pictures, after a movie header holding the first of them.
    headThenPieces: ffmpegClip("pieces.mp4", COUNTER, H264.concat(["-frag_duration", "300000"])),
    // Composition offsets below 0 in fragments, the first fragment a
    // single picture whose offset is 0.
    negative: ffmpegClip("negative.mp4", COUNTER, H264.concat(["-force_key_frames", "0,0.04,1", "-movflags", "frag_keyframe+empty_moov+negative_cts_offsets"])),
    marked: ffmpegClip("marked.mp4", MARKED, ["-c:v", "libx264", "-pix_fmt", "yuv420p"])
  };
  // Every counter clip is what its cases rely on: 50 pictures, B-frames
  // (decode order differs from presentation order), keyframes at KEYS.
  for (const name of ["counter", "front", "headThenFragments", "fragments"]) {
    const list = packets(made[name]);
    const index = pictureIndices(list);
    assert.equal(list.length, 50, name);
    assert.ok(index.some(function (i, k) { return i !== k; }), name + " has B-frames");
    assert.deepEqual(index.filter(function (i, k) { return list[k].key; }), KEYS, name + " keyframes");
  }
  greys = ffmpegPictures(made.counter).map(function (p) { return centre(p)[1]; });
  assert.equal(new Set(greys).size, 50, "every picture of the counter has its own grey");
  clips = made;
  browser = await launch();
  web = await restoredPage(browser, { init: WEB_VIEW_INIT, draw: true });
  plain = await restoredPage(browser, { init: PLAIN_INIT, draw: true });
  for (const session of [web, plain]) await session.evaluate(recordUploads);
});
after(async function () {
  if (web) await web.close({ discard: true });
  if (plain) await plain.close({ discard: true });
  if (browser) await browser.close();
});

// Run in the page: every video picture that goes into the background
// texture is logged in window.__uploads with the texture's sample, its size
// and the media time the page reports for it, once the call that uploaded it
// (and turned it, which draws after the upload) has returned.
function recordUploads() {
  const texImage2D = gl.texImage2D;
  window.__uploads = [];
  gl.texImage2D = function () {
    const result = texImage2D.apply(this, arguments);
    if (arguments[arguments.length - 1] instanceof HTMLVideoElement) {
      queueMicrotask(function () { window.__uploads.push({ sample: korvanelTextureSample(), size: [iw, ih], t: mediaTimeNow() }); });
    }
    return result;
  };
}

// The pictures of a fed fragment: [size, keyframe] each, from its `trun`.
function fedSamples(fragment) {
  const trun = boxAt(fragment, ["moof", "traf", "trun"]);
  const flags = fragment.readUInt32BE(trun.body) & 0xffffff;
  assert.equal(flags & 0xf01, 0xf01, "every sample's duration, size, flags and offset, and a data offset");
  const count = fragment.readUInt32BE(trun.body + 4);
  const first = trun.body + 12 + (flags & 0x4 ? 4 : 0);
  const samples = [];
  for (let i = 0; i < count; i++) {
    const at = first + i * 16;
    samples.push([fragment.readUInt32BE(at + 4), !(fragment.readUInt32BE(at + 8) & 0x10000)]);
  }
  return samples;
}

// The presentation times of a fed fragment's pictures, in its track's
// units: its decode start, each picture's duration and composition offset.
function fedTimes(fragment) {
  const trun = boxAt(fragment, ["moof", "traf", "trun"]);
  const tfdt = boxAt(fragment, ["moof", "traf", "tfdt"]);
  const flags = fragment.readUInt32BE(trun.body) & 0xffffff;
  let decode = fragment[tfdt.body] === 1 ? Number(fragment.readBigUInt64BE(tfdt.body + 4)) : fragment.readUInt32BE(tfdt.body + 4);
  const count = fragment.readUInt32BE(trun.body + 4);
  const first = trun.body + 12 + (flags & 0x4 ? 4 : 0);
  const times = [];
  for (let i = 0; i < count; i++) {
    const at = first + i * 16;
    times.push(decode + (fragment[trun.body] === 1 ? fragment.readInt32BE(at + 12) : fragment.readUInt32BE(at + 12)));
    decode += fragment.readUInt32BE(at);
  }
  return times;
}

describe("which pictures an MP4 background shows", function () {
  // `make` gives the file, and for a cut file the whole file (`from`) and
  // how many of its packets the cut keeps whole (`whole`). `endsEarly`: the
  // edit list stops before the file's last picture.
  const rows = [
    { what: "a file trimmed inside a group of pictures (ffmpeg -ss 1.4 -c copy)", make: function (c) { return ffmpegOn(c.counter, ["-ss", "1.4"], ["-c", "copy"]); } },
    { what: "a file trimmed on a keyframe (ffmpeg -ss 1 -c copy)", make: function (c) { return ffmpegOn(c.counter, ["-ss", "1"], ["-c", "copy"]); } },
    { what: "an edit that ends 1.2 s in", make: function (c) { return withEditLength(c.counter, 1.2); }, endsEarly: true },
    { what: "an edit list that only shifts by the B-frames' delay", make: function (c) { return c.counter; } },
    { what: "an empty edit of 0.5 s before the pictures", make: function (c) { return withEmptyEdit(c.counter, 0.5); } },
    { what: "a movie header holding the first group of pictures, then fragments", make: function (c) { return c.headThenFragments; }, feed: true },
    { what: "a movie header holding its first pictures, then fragments that start inside groups of pictures", make: function (c) { return c.headThenPieces; }, feed: true },
    { what: "fragments with composition offsets below 0", make: function (c) { return c.negative; }, feed: true },
    { what: "a first keyframe the table of keyframes leaves out", make: function (c) { return withoutFirstKeyframe(c.counter); } },
    { what: "a file with its movie header at the front, cut inside its samples", make: function (c) { return cutInPacket(c.front, 10); }, feed: true },
    { what: "an mdat whose size runs past the end of the file", make: function (c) { return withLongMdat(c.front); }, feed: true },
    { what: "a fragmented file cut inside its last fragment", make: function (c) { return cutInPacket(c.fragments, 32); }, feed: true }
  ];

  for (const row of rows) {
    it("shows, seeks and loops over the pictures ffmpeg presents for " + row.what, { timeout: PAGE_WAIT_MS }, async function () {
      const made = row.make(clips);
      const file = Buffer.isBuffer(made) ? { bytes: made, from: made, whole: Infinity } : made;
      // What should show: the pictures ffmpeg presents (of the whole file,
      // for a cut one: those of the packets the cut keeps whole).
      const list = packets(file.from);
      const kept = new Set(pictureIndices(list).slice(0, file.whole));
      const presented = ffmpegPictures(file.from).filter(function (p, i) { return file.whole === Infinity || kept.has(i); }).map(function (p) { return pictureOf(centre(p)); });
      const first = presented[0];
      const last = presented[presented.length - 1];
      assert.deepEqual(presented, Array.from({ length: last - first + 1 }, function (v, i) { return first + i; }), "ffmpeg presents an unbroken run");
      const shownSeconds = presented.length / FPS;

      await putFile(web, "clip", file.bytes, "clip.mp4", "video/mp4");
      if (row.feed) {
        // The pictures fed are exactly the packets the file holds whole, in
        // decode order, with their keyframes, and the MediaSource holds
        // them in one range.
        const fed = await feedPlan(web, "clip", true);
        assert.ok(fed, "a plan for the MediaSource");
        const samples = [].concat(...fed.pieces.slice(1).map(fedSamples));
        const whole = list.slice(0, file.whole);
        assert.deepEqual(samples, whole.map(function (p) { return [p.size, p.key]; }), "the samples fed");
        // Each picture keeps its own time, in the order ffmpeg presents them.
        const times = [].concat(...fed.pieces.slice(1).map(fedTimes));
        assert.equal(new Set(times).size, times.length, "pictures sharing a time: " + times.join(" "));
        assert.deepEqual(pictureIndices(times.map(function (t) { return { pts: t }; })), pictureIndices(whole), "the pictures' order");
        assert.equal(fed.fedPieces, fed.pieces.length, "every piece went in");
        assert.equal(fed.ranges.length, 1, "one buffered range: " + JSON.stringify(fed.ranges));
      }

      const loaded = await loadHanded(web, "clip");
      assert.deepEqual([loaded.handed, loaded.kind, loaded.sourceBuffers], [["MediaSource"], "video", true], loaded.status);
      const plan = await web.evaluate(function () {
        // Every picture the element presents, uploaded or not, at its time
        // in the stream (the element's time line goes on round after round).
        const el = media.el;
        const record = media;
        window.__presented = [];
        const look = function (now, frame) {
          window.__presented.push(videoTimeOf(record, frame.mediaTime));
          if (media && media.el === el) el.requestVideoFrameCallback(look);
        };
        el.requestVideoFrameCallback(look);
        return { start: media.start, end: media.end === Infinity ? null : media.end };
      });
      // The plan's span in the stream: from its first picture (which the
      // seeks below find there), as long as the pictures shown when the edit
      // ends early, else to the end.
      assert.ok(plan.start >= 0, "starts at " + plan.start);
      if (row.endsEarly) assert.ok(Math.abs(plan.end - plan.start - shownSeconds) < 0.001, "plan " + JSON.stringify(plan) + " for " + shownSeconds + " s of pictures");
      else assert.equal(plan.end, null, "plays to the end");

      // A render seeks edit times one after the other: past the edit's end
      // where it ends early (the stream goes on there), then pictures all
      // over the edit, the last and the first among them, ending on the
      // first (where playback then goes on).
      const n = presented.length;
      const seeks = (row.endsEarly ? [[shownSeconds + 0.3, last]] : []).concat([5, n - 1, 0, n - 4, 2, n - 2, 0].map(function (k) { return [k / FPS, first + k]; }));
      // The page's clock goes with the machine's meanwhile, as in the
      // program: a seek waits for the feed (polling it) and for the picture
      // (on timers that give up and seek again).
      let seen;
      try {
        await web.evaluate(function (times) {
          rendering = true;
          mediaPause();
          window.__seen = null;
          (async function () {
            const shown = [];
            for (const t of times) {
              await mediaSeek(t);
              shown.push(korvanelTextureSample()[12]);
            }
            return shown;
          })().then(function (shown) { window.__seen = shown; }, function (error) { window.__seen = String(error); });
        }, seeks.map(function (s) { return s[0]; }));
        await realTimePasses(web, function () { return window.__seen !== null; }, SEEKS_WAIT_MS);
        seen = await web.evaluate(function () { return window.__seen; });
        assert.ok(Array.isArray(seen), "the render's seeks ended: " + seen);
      } finally {
        await web.evaluate(function () {
          window.__uploads.length = 0;
          window.__presented.length = 0;
          rendering = false;
          mediaResume();
        });
      }
      assert.deepEqual(seen.map(pictureOf), seeks.map(function (s) { return s[1]; }), "pictures shown at edit times " + seeks.map(function (s) { return s[0]; }).join(", "));

      // Live: from the first picture through the end and on after the loop.
      await waitFor(web, function () {
        const u = window.__uploads;
        for (let i = 1; i + 3 < u.length; i++) if (u[i].t < u[i - 1].t) return true;
        return false;
      }, "the video to loop");
      const [uploads, elementTimes] = await web.evaluate(function () { return [window.__uploads.slice(), window.__presented.slice()]; });
      const wrap = uploads.findIndex(function (u, i) { return i > 0 && u.t < uploads[i - 1].t; });
      const pictures = uploads.map(function (u) { return pictureOf(u.sample[12]); });
      const outside = pictures.filter(function (p) { return !(p >= first && p <= last); });
      assert.deepEqual(outside, [], "pictures uploaded outside " + first + " .. " + last + ": " + pictures.join(" "));
      // A machine busy enough drops up to half a second of pictures before
      // and after the jump (the seeks above found the last ones in place,
      // and the plan's end is checked above): it plays on to the last half
      // second, and the loop lands in the first half of the pictures, while
      // a loop to a later keyframe, or none, lands further on.
      assert.ok(Math.max(...pictures.slice(0, wrap)) >= last - FPS / 2, "played to the last picture: " + pictures.join(" "));
      assert.ok(pictures[wrap] >= first && pictures[wrap] < first + presented.length / 2, "looped back to the first picture: " + pictures.join(" "));
      // The element goes back to the first picture at the edit's end (or
      // on from the start of the stream), not after playing on unseen: a
      // few pictures outside while the seek back takes, no more.
      let away = 0;
      let longest = 0;
      for (const time of elementTimes) {
        away = time >= plan.start - 0.001 && (plan.end === null || time < plan.end - 0.0001) ? 0 : away + 1;
        longest = Math.max(longest, away);
      }
      assert.ok(longest <= 5, longest + " pictures in a row outside the edit: " + elementTimes.map(function (t) { return t.toFixed(2); }).join(" "));
      // The media time counts from the first picture shown, 0 there.
      const times = uploads.map(function (u, i) { return [pictures[i], u.t]; });
      // The element may move on to the next picture between the callback
      // that reports its time and the upload, on a loaded machine.
      const offTime = times.filter(function ([p, t]) {
        let ahead = (p - first) / FPS - t;
        // At the loop the next picture is the first again.
        if (ahead < -shownSeconds / 2) ahead += shownSeconds;
        return !(t >= 0 && t <= shownSeconds && ahead > -0.5 / FPS && ahead < 1.5 / FPS);
      });
      assert.deepEqual(offTime, [], "[picture, media time] pairs off the edit's clock");
      await uploadsEnded(web);
    });
  }
});

describe("a rotated MP4 background", function () {
  // ffmpeg writes the track header's matrix for `rotate`; its own decode
  // applies it, which is what the background must show.
  const rotations = [0, 90, 180, 270];
  const grid = function (sample) { return sample.map(function ([r, g, b]) { return r > 150 && g < 100 && b < 100 ? "R" : "."; }).join(""); };

  for (const rotate of rotations) {
    it("shows a file written with rotate=" + rotate + " upright, turned by the page where it feeds the file and by the engine elsewhere", { timeout: PAGE_WAIT_MS }, async function () {
      const bytes = ffmpegOn(clips.marked, [], ["-c", "copy", "-metadata:s:v:0", "rotate=" + rotate]);
      const upright = ffmpegPictures(bytes, 1)[0];
      // The texture sample's points, rows from the bottom as the texture holds them.
      const want = [];
      for (let y = 0; y < 5; y++) {
        for (let x = 0; x < 5; x++) want.push(upright.pixel(Math.floor((x + 0.5) * upright.w / 5), upright.h - 1 - Math.floor((y + 0.5) * upright.h / 5)));
      }
      assert.equal(grid(want).split("R").length - 1, 1, "the marker in one corner of ffmpeg's picture");
      // ffprobe's rotation is counterclockwise.
      const turns = ((-packets(bytes).rotation / 90) % 4 + 4) % 4;

      for (const [session, handed] of [[web, "MediaSource"], [plain, "File"]]) {
        await putFile(session, "turned", bytes, "turned.mp4", "video/mp4");
        const loaded = await loadHanded(session, "turned");
        assert.deepEqual([loaded.handed, loaded.kind], [[handed], "video"], loaded.status);
        await session.evaluate(function () { window.__uploads.length = 0; });
        await waitFor(session, function () { return window.__uploads.length >= 2; }, "pictures in the texture");
        const shown = await session.evaluate(function () { return window.__uploads[window.__uploads.length - 1]; });
        assert.deepEqual([shown.size, grid(shown.sample)], [[upright.w, upright.h], grid(want)], "through the " + handed);
        await uploadsEnded(session);
      }

      // The page turns what it feeds, and the track header it feeds says
      // no rotation, so that no engine turns it again.
      const fed = await feedPlan(web, "turned", true);
      const init = fed.pieces[0];
      const tkhd = boxAt(init, ["moov", "trak", "tkhd"]);
      const matrix = [];
      for (let i = 0; i < 9; i++) matrix.push(init.readInt32BE(tkhd.body + (init[tkhd.body] === 1 ? 52 : 40) + 4 * i));
      assert.deepEqual([fed.turns, matrix], [turns, [0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000]], "the plan's turns and the track header fed");
    });
  }
});

describe("a long recording in fragments", function () {
  // 10 s of noise (about 40 KB a picture, so that fragments lie far apart
  // in the file), keyframes every 2 s, a fragment every 0.4 s: most
  // fragments begin with no keyframe.
  const NOISE = ["-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=10,noise=alls=60:allf=t"];
  const FRAGMENTED = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-crf", "12", "-g", "50", "-keyint_min", "50",
    "-movflags", "empty_moov+default_base_moof", "-frag_duration", "400000"];
  let recording;
  before(function () {
    recording = ffmpegClip("recording.mp4", NOISE, FRAGMENTED);
  });

  // The file without its first `drop` fragments (a capture that begins in
  // the middle of a group of pictures).
  const withoutFragments = function (bytes, drop) {
    const top = boxesIn(bytes, 0, bytes.length);
    const moofs = top.filter(function (b) { return b.type === "moof"; });
    const from = moofs[0].start;
    const to = moofs[drop].start;
    return Buffer.concat([bytes.subarray(0, from), bytes.subarray(to)]);
  };

  const rows = [
    { what: "the whole recording", make: function (b) { return b; } },
    { what: "a recording that begins inside a group of pictures", make: function (b) { return withoutFragments(b, 2); } }
  ];
  for (const row of rows) {
    it("is planned from its first fragments and fed from its first keyframe on: " + row.what, { timeout: PAGE_WAIT_MS }, async function () {
      const bytes = row.make(recording);
      const moofs = boxesIn(bytes, 0, bytes.length).filter(function (b) { return b.type === "moof"; });
      assert.ok(moofs.length >= 10 && moofs.every(function (b, i) { return i === 0 || b.start - moofs[i - 1].start > 256 * 1024; }), "fragments far apart");
      const list = packets(bytes);
      const key = list.findIndex(function (p) { return p.key; });
      assert.equal(row.make === rows[0].make, key === 0, "the first picture is a keyframe only in the whole recording");

      await putFile(web, "recording", bytes, "recording.mp4", "video/mp4");
      // Each read of the file waits in the web view: the plan reads the
      // head of the file and the fragments up to a keyframe and on to the
      // end of its group of pictures (a download that stopped inside it
      // is laid out otherwise), not all (and, once, the pictures before the
      // first keyframe, which a writer may have left unmarked).
      const reads = await web.evaluate(async function () {
        const original = readSlice;
        let count = 0;
        readSlice = function () {
          count++;
          return original.apply(this, arguments);
        };
        try {
          await videoSourcePlan(window.__files.recording);
        } finally {
          readSlice = original;
        }
        return count;
      });
      assert.ok(reads <= 15, reads + " reads for " + moofs.length + " fragments");

      const fed = await feedPlan(web, "recording", true);
      const samples = [].concat(...fed.pieces.slice(1).map(fedSamples));
      assert.deepEqual(samples, list.slice(key).map(function (p) { return [p.size, p.key]; }), "every picture from the first keyframe on, in order");
      assert.deepEqual([fed.fedPieces, fed.ranges.length], [fed.pieces.length, 1], "every piece went in, in one range: " + JSON.stringify(fed.ranges));
      assert.ok(Math.abs(fed.ranges[0][0] - fed.start) < 0.05, "the stream begins at the plan's start: " + JSON.stringify([fed.ranges, fed.start]));
    });
  }
});
