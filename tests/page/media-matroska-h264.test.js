// H.264 in WebM and Matroska fed through a MediaSource as MP4 fragments, as
// the editor's web view on Linux gets them (its MediaSource takes H.264 in
// MP4 only): files recorded by Chromium's MediaRecorder at test time (start
// codes, the parameter sets in the keyframes, Opus sound) and Matroska as
// ffmpeg writes it (a decoder configuration record, length-prefixed frames,
// B-frames). The stream must hold every picture of the file, decode to the
// same pictures as ffmpeg's reading of the file, show each at its time
// (one constant later at the most, none before it is decoded), and go into
// a MediaSource whole. Chromium takes the MediaSource path when the page
// sees the web view's user agent.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launch } = require("./support/harness");
const { LINUX_WEB_VIEW, ffmpegClip, putFile, restoredPage, feedPlan } = require("./support/media");
const { recordCanvas } = require("./support/media-recorder");
const { boxesIn, boxAt } = require("./support/mp4");
const { ID, children, withTrackField } = require("./support/webm");

// 3 s of 25 pictures a second, a keyframe every 30, three B-frames between
// P-frames in a pyramid: a picture comes up to two before one shown earlier.
const X264 = ["x264.mkv", ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3"],
  ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-bf", "3", "-b_strategy", "0", "-x264opts", "b-pyramid=normal"]];
// A piece starts anew at a keyframe once it holds this much (WEBM_KEY_PIECE_BYTES).
const KEY_PIECE_BYTES = 256 * 1024;

let browser;
let session;
let files;
before(async function () {
  browser = await launch();
  const [webm, mkv] = await recordCanvas(browser, ["video/webm;codecs=h264,opus", "video/x-matroska;codecs=avc1,opus"]);
  files = { webm: webm, mkv: mkv, x264: ffmpegClip(...X264) };
  // The recording again, its CodecPrivate the parameter sets after start codes.
  const sets = nalUnits(firstPicture(webm)).filter(function (unit) { return unit[0] === 0x67 || unit[0] === 0x68; });
  files.annexB = withTrackField(webm, 1, ID.CODEC_PRIVATE, Buffer.concat(sets.flatMap(function (set) { return [Buffer.from([0, 0, 0, 1]), set]; })));
  session = await restoredPage(browser, { init: LINUX_WEB_VIEW });
});
after(async function () {
  await session.close();
  await browser.close();
});

function tool(name, args) {
  const run = spawnSync(name, args, { maxBuffer: 256 * 1024 * 1024 });
  if (run.status !== 0) throw new Error(name + " failed: " + run.stderr);
  return run.stdout;
}

// `tool` run on `bytes` written to a file, whose path `args(file)` takes.
function toolOn(name, bytes, args) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-h264-"));
  try {
    const file = path.join(folder, "in");
    fs.writeFileSync(file, bytes);
    return tool(name, args(file));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// The picture packets as ffprobe reads them, in file order: { pts, dts
// (seconds, NaN when not given), key }.
function packets(bytes) {
  const csv = toolOn("ffprobe", bytes, function (file) {
    return ["-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,dts_time,flags", "-of", "csv=p=0", file];
  }).toString();
  return csv.trim().split("\n").map(function (line) {
    const [pts, dts, flags] = line.split(",");
    return { pts: Number(pts), dts: dts === "N/A" ? NaN : Number(dts), key: flags.includes("K") };
  });
}

// The MD5 of each picture ffmpeg decodes, in the order it shows them.
function pictureSums(bytes) {
  return toolOn("ffmpeg", bytes, function (file) {
    return ["-v", "error", "-i", file, "-map", "0:v", "-fps_mode", "passthrough", "-f", "framemd5", "-"];
  }).toString().split("\n").filter(function (line) { return line && line[0] !== "#"; }).map(function (line) { return line.split(",").pop().trim(); });
}

// The first picture's H.264 as ffmpeg gives it, after start codes (with the
// parameter sets of the file's configuration record before it, if it has one).
function firstPicture(bytes) {
  return toolOn("ffmpeg", bytes, function (file) {
    return ["-v", "error", "-i", file, "-map", "0:v", "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-frames:v", "1", "-f", "h264", "-"];
  });
}

function nalUnits(annexB) {
  const units = [];
  let start = -1;
  for (let at = 2; at < annexB.length; at++) {
    if (annexB[at] !== 1 || annexB[at - 1] !== 0 || annexB[at - 2] !== 0) continue;
    if (start >= 0) units.push(annexB.subarray(start, at - 2 - (annexB[at - 3] === 0 ? 1 : 0)));
    start = at + 1;
  }
  if (start >= 0) units.push(annexB.subarray(start));
  return units;
}

// The parameter sets of the init segment's decoder configuration record.
function recordSets(init) {
  const stsd = boxAt(init, ["moov", "trak", "mdia", "minf", "stbl", "stsd"]);
  const avc1 = boxesIn(init, stsd.body + 8, stsd.end)[0];
  assert.equal(avc1.type, "avc1");
  const avcC = boxesIn(init, avc1.body + 78, avc1.end).find(function (b) { return b.type === "avcC"; });
  const sets = [];
  let at = avcC.body + 6;
  for (let n = init[avcC.body + 5] & 0x1f; n > 0; n--, at += 2 + init.readUInt16BE(at)) sets.push(init.subarray(at + 2, at + 2 + init.readUInt16BE(at)));
  for (let n = init[at++]; n > 0; n--, at += 2 + init.readUInt16BE(at)) sets.push(init.subarray(at + 2, at + 2 + init.readUInt16BE(at)));
  return sets;
}

// The plan webmVideoFeed makes of window.__files[key], with what it tells
// (`facts`) and its pieces (their bytes, times and keys).
function planOf(session, key) {
  return session.evaluate(async function (key) {
    const facts = {};
    const plan = await webmVideoFeed(window.__files[key], facts);
    const pieces = [];
    for await (const piece of plan.pieces()) {
      const bytes = piece.bytes || await piece.load();
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      pieces.push({ init: Boolean(piece.init), bytes: btoa(text), start: piece.start, end: piece.end, keys: piece.keys, keyStart: piece.keyStart });
    }
    return { facts: facts, type: plan.type, offset: plan.offset, start: plan.start, end: plan.end, turns: plan.turns, pieces: pieces };
  }, key).then(function (plan) {
    for (const piece of plan.pieces) piece.bytes = Buffer.from(piece.bytes, "base64");
    return plan;
  });
}

const near = function (a, b, within) { return Math.abs(a - b) <= (within || 0.0005); };

describe("H.264 in WebM and Matroska fed as MP4 fragments", function () {
  const rows = [
    { what: "a WebM recording of Chromium's: start codes, the parameter sets in the keyframes, Opus sound", file: "webm", pieces: 3 },
    { what: "a Matroska recording of Chromium's", file: "mkv", pieces: 3 },
    { what: "a recording whose CodecPrivate holds the parameter sets after start codes", file: "annexB", pieces: 3 },
    { what: "ffmpeg's Matroska: a decoder configuration record, length-prefixed frames, B-frames in a pyramid", file: "x264", pieces: 1 }
  ];
  for (const row of rows) {
    it("feeds " + row.what, async function () {
      const bytes = files[row.file];
      await putFile(session, "h264", bytes, "clip", "video/webm");
      const plan = await planOf(session, "h264");
      const stream = Buffer.concat(plan.pieces.map(function (p) { return p.bytes; }));

      // The type and the decoder configuration name the file's own parameter sets.
      const sets = nalUnits(firstPicture(bytes)).filter(function (unit) { return unit[0] === 0x67 || unit[0] === 0x68; });
      assert.equal(plan.type, 'video/mp4; codecs="avc1.' + sets[0].subarray(1, 4).toString("hex") + '"');
      assert.deepEqual([plan.facts, plan.offset, plan.end, plan.turns], [{ videoTrack: true, type: plan.type }, 0, Infinity, 0]);
      const init = plan.pieces[0];
      assert.ok(init.init, "the init segment first");
      assert.equal(boxesIn(init.bytes, boxAt(init.bytes, ["moov"]).body, init.bytes.length).filter(function (b) { return b.type === "trak"; }).length, 1,
        "the picture track alone");
      assert.deepEqual(recordSets(init.bytes).map(String), sets.map(String), "the parameter sets, in the decoder configuration record");

      // Every picture, each shown at its time in the file plus the plan's
      // start, none before it is decoded, the first without waiting.
      const given = packets(bytes);
      const fed = packets(stream);
      assert.deepEqual(fed.map(function (p) { return p.key; }), given.map(function (p) { return p.key; }), "every picture in file order, keyframes as marked");
      const shown = fed.map(function (p) { return p.pts - plan.start; });
      assert.ok(shown.every(function (t, i) { return near(t, given[i].pts - given[0].pts); }), "shown at its time: " + JSON.stringify(shown.slice(0, 8)));
      assert.ok(fed.every(function (p, i) { return i === 0 || p.dts > fed[i - 1].dts; }), "decode times rise");
      const waits = fed.map(function (p) { return p.pts - p.dts; });
      assert.ok(near(Math.min.apply(null, waits), 0) && waits.every(function (w) { return w > -0.0005; }), "shown once decoded: " + JSON.stringify(waits.slice(0, 8)));
      assert.deepEqual(pictureSums(stream), pictureSums(bytes), "ffmpeg decodes the same pictures");

      // Pieces that follow one another, keyframes where they begin once a
      // piece holds enough.
      const media = plan.pieces.slice(1);
      assert.ok(media.length >= row.pieces, media.length + " pieces");
      const keys = fed.filter(function (p) { return p.key; }).map(function (p) { return p.pts; });
      assert.ok(media.flatMap(function (p) { return p.keys; }).every(function (k, i) { return near(k, keys[i]); }), "the pieces' keyframes");
      media.forEach(function (piece, i) {
        const trun = boxAt(piece.bytes, ["moof", "traf", "trun"]);
        assert.equal(piece.keyStart, (piece.bytes.readUInt32BE(trun.body + 20) & 0x02000000) !== 0, "piece " + i + " says whether it begins with a keyframe");
        if (i > 0) assert.ok(near(piece.start, media[i - 1].end), "piece " + i + " follows the one before");
        if (i > 0 && media[i - 1].bytes.length < KEY_PIECE_BYTES) assert.fail("piece " + (i - 1) + " ended before it held enough");
      });

      // A MediaSource takes it whole: one range as long as the pictures from
      // the first to the end of the last (the feed puts it where its time
      // line needs it).
      const taken = await feedPlan(session, "h264");
      assert.equal(taken.type, plan.type);
      assert.equal(taken.fedPieces, plan.pieces.length, "every piece went in");
      assert.equal(taken.ranges.length, 1, "one buffered range: " + JSON.stringify(taken.ranges));
      const end = Math.max.apply(null, media.map(function (p) { return p.end; }));
      assert.ok(near(taken.ranges[0][1] - taken.ranges[0][0], end - plan.start, 0.001),
        "buffered " + JSON.stringify(taken.ranges[0]) + ", the pictures from " + plan.start + " to " + end);
      const last = Math.max.apply(null, fed.map(function (p) { return p.pts; }));
      assert.ok(end > last && end - last < 0.2, "the last picture lasts as the one before it: the stream ends at " + end + ", the last picture is at " + last);
    });
  }
});

describe("H.264 the reader refuses or cuts short", function () {
  // The x264 clip's first picture block and the record in its CodecPrivate.
  const find = function (bytes) {
    const segment = children(bytes, { body: 0, end: bytes.length }).find(function (e) { return e.id === ID.SEGMENT; });
    const within = function (parent, id) { return children(bytes, parent).filter(function (e) { return e.id === id; }); };
    const entry = within(within(segment, ID.TRACKS)[0], ID.TRACK_ENTRY)[0];
    const blocks = within(segment, ID.CLUSTER).flatMap(function (c) {
      return children(bytes, c).filter(function (e) { return e.id === ID.SIMPLE_BLOCK || e.id === ID.BLOCK_GROUP; });
    });
    return { record: within(entry, ID.CODEC_PRIVATE)[0], blocks: blocks };
  };
  const changed = function (bytes, at, values) {
    const copy = Buffer.from(bytes);
    copy.set(values, at);
    return copy;
  };
  const refusals = [
    {
      what: "a decoder configuration record whose parameter set runs past its end", message: "WebM: H.264 configuration",
      make: function (b) { return changed(b, find(b).record.body + 6, [0xff, 0xff]); }
    },
    {
      what: "length prefixes of three bytes", message: "WebM: H.264 configuration",
      make: function (b) { return changed(b, find(b).record.body + 4, [0xfe]); }
    },
    {
      what: "a frame whose NAL unit runs past the frame", message: "WebM: H.264 frame",
      make: function (b) { return changed(b, find(b).blocks[0].body + 4, [0x7f, 0xff, 0xff, 0xff]); }
    }
  ];
  for (const row of refusals) {
    it("refuses " + row.what, async function () {
      await putFile(session, "broken", row.make(files.x264), "broken.mkv", "video/x-matroska");
      const thrown = await session.evaluate(async function () {
        try {
          await webmVideoFeed(window.__files.broken, {});
          return null;
        } catch (error) {
          return error.message;
        }
      });
      assert.equal(thrown, row.message);
    });
  }

  it("ends the stream before a frame past the check that cannot be read", async function () {
    const blocks = find(files.x264).blocks;
    const broken = 40;
    await putFile(session, "broken", changed(files.x264, blocks[broken].body + 4, [0x7f, 0xff, 0xff, 0xff]), "broken.mkv", "video/x-matroska");
    const shipped = await session.evaluate(function () {
      const shipped = WEBM_CHECK_BYTES;
      WEBM_CHECK_BYTES = 1;
      return shipped;
    });
    let plan;
    try {
      plan = await planOf(session, "broken");
    } finally {
      await session.evaluate(function (shipped) { WEBM_CHECK_BYTES = shipped; }, shipped);
    }
    const fed = packets(Buffer.concat(plan.pieces.map(function (p) { return p.bytes; })));
    assert.equal(fed.length, broken, "the pictures before the damaged one");
  });
});
