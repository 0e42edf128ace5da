// WebM files fed through a MediaSource with their picture track alone, as
// the editor's web view on Linux gets them (its MediaSource takes no Opus
// sound): every picture block must reach the MediaSource in order at its
// time, and no sound, whatever way the file was written; files the reader
// refuses go by their object URL. Chromium takes the MediaSource path when
// the page sees the web view's user agent.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { createHash } = require("node:crypto");
const { putFile, uploadsEnded, openWebViewPage, feedPlan, loadHanded } = require("./support/media");
const { ID, readWebm, writeWebm, withSize, children } = require("./support/webm");
const { ffmpegClip } = require("./support/media");

// 1.2 s at 25 pictures a second: 30 picture blocks, 40 ms apart.
const FRAME = 0.04;
const PICTURE = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1.2"];
const NOISE = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1.2,noise=alls=60:allf=t"];
const SINE = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1.2"];
const VP8 = ["-c:v", "libvpx", "-b:v", "200k"];
const VP9 = ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k"];
const CLIPS = {
  vp8opus: ["vp8-opus.webm", PICTURE.concat(SINE), VP8.concat(["-c:a", "libopus"])],
  vp8vorbis: ["vp8-vorbis.webm", PICTURE.concat(SINE), VP8.concat(["-c:a", "libvorbis"])],
  vp8: ["vp8.webm", PICTURE, VP8],
  vp9opus: ["vp9-opus.webm", PICTURE.concat(SINE), VP9.concat(["-c:a", "libopus"])],
  vp9vorbis: ["vp9-vorbis.webm", PICTURE.concat(SINE), VP9.concat(["-c:a", "libvorbis"])],
  vp9: ["vp9.webm", PICTURE, VP9],
  // A keyframe every 10 pictures, where the others have one at the start only.
  vp9keys: ["vp9-keys.webm", PICTURE, VP9.concat(["-g", "10", "-keyint_min", "10"])],
  // Over 1 MiB in 1.2 s: one cluster of it does not fit a piece.
  large: ["large.webm", NOISE.concat(SINE), ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "20M", "-c:a", "libopus"]],
  tone: ["tone.webm", SINE, ["-c:a", "libopus"]],
  // 1.6 s of about 75 kB pictures, a keyframe every 20: the second 1.5 MB in.
  lateKey: ["late-key.webm", ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1.6,noise=alls=60:allf=t"],
    ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "20M", "-g", "20", "-keyint_min", "20"]]
};
// Tracks of codecs the reader names without feeding them (but H.264), a
// few tiny pictures each. libaom writes Main profile at level 2.0 for them.
const TINY = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.2"];
const NAMED = {
  av1deep: ["av1-10bit.webm", TINY, ["-c:v", "libaom-av1", "-cpu-used", "8", "-pix_fmt", "yuv420p10le"]],
  av1high: ["av1-444.webm", TINY, ["-c:v", "libaom-av1", "-cpu-used", "8", "-pix_fmt", "yuv444p"]],
  theora: ["theora.mkv", TINY, ["-c:v", "libtheora"]],
  h264: ["h264.mkv", TINY, ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "main", "-level:v", "3.0"]]
};

let browser;
let clips;
let session;
before(async function () {
  ({ browser, clips, session } = await openWebViewPage(CLIPS));
  for (const key of Object.keys(NAMED)) clips[key] = ffmpegClip(...NAMED[key]);
});
after(async function () {
  await session.close();
  await browser.close();
});

function pictureTrack(webm) {
  return webm.tracks.find(function (t) { return t.type === 1; });
}

// The file a row describes and the times (ms) of the picture blocks it holds
// whole: the clip as ffmpeg wrote it, or written anew by `write`, and cut in
// the middle of the picture block at the fraction `cut` of them.
function fixture(row) {
  const source = readWebm(clips[row.clip]);
  const track = pictureTrack(source);
  if (!row.write) {
    return { bytes: clips[row.clip], source: source, times: source.blocks.filter(function (b) { return b.track === track.number; }).map(function (b) { return b.time; }) };
  }
  const written = writeWebm(source, row.write);
  let pictures = written.pictures;
  let bytes = written.bytes;
  if (row.cut) {
    const inside = pictures[Math.floor(row.cut * pictures.length)];
    const end = (inside.start + inside.end) >> 1;
    bytes = bytes.subarray(0, end);
    pictures = pictures.filter(function (p) { return p.end <= end; });
  }
  return { bytes: bytes, source: source, times: pictures.map(function (p) { return p.time; }) };
}

describe("WebM files fed with their picture track alone", function () {
  const feeds = [
    { what: "VP8 with Opus", clip: "vp8opus", codec: "vp8" },
    { what: "VP8 with Vorbis", clip: "vp8vorbis", codec: "vp8" },
    { what: "VP8 alone", clip: "vp8", codec: "vp8" },
    { what: "VP9 with Opus", clip: "vp9opus", codec: "vp9" },
    { what: "VP9 with Vorbis", clip: "vp9vorbis", codec: "vp9" },
    { what: "VP9 alone", clip: "vp9", codec: "vp9" },
    {
      what: "VP9 as browsers record it: Opus laced four frames to a block, segment and clusters of unknown size, no duration",
      clip: "vp9opus", codec: "vp9", write: { unknownSegment: true, unknownClusters: true, duration: false, lace: 4, clusterMs: 400 }
    },
    {
      what: "VP8 in BlockGroups, Vorbis laced, several clusters, SeekHead, Cues, Tags, Void and CRC-32, in a Matroska file",
      clip: "vp8vorbis", codec: "vp8", write: { groups: true, lace: 3, clusterMs: 300, extras: true, docType: "matroska" }
    },
    { what: "one cluster over 1 MiB, split into clusters with its timecode", clip: "large", codec: "vp8", write: { clusterMs: Infinity }, pieces: 3, split: true },
    { what: "a file cut inside a picture block", clip: "vp9opus", codec: "vp9", write: { clusterMs: 400 }, cut: 0.6 },
    {
      what: "a file of unknown-size clusters cut inside a picture block", clip: "vp8opus", codec: "vp8",
      write: { unknownSegment: true, unknownClusters: true, lace: 2 }, cut: 0.7
    }
  ];
  for (const row of feeds) {
    it("feeds " + row.what, async function () {
      const made = fixture(row);
      const track = pictureTrack(made.source);
      await putFile(session, "webm", made.bytes, "clip.webm", "video/webm");
      const fed = await feedPlan(session, "webm", true);
      assert.ok(fed, "a plan for the MediaSource");
      assert.equal(fed.type, 'video/webm; codecs="' + row.codec + '"');
      const out = readWebm(Buffer.concat(fed.pieces));
      assert.deepEqual(out.tracks.map(function (t) { return [t.type, t.codec]; }), [[1, track.codec]], "the picture track alone");
      assert.deepEqual(out.blocks.filter(function (b) { return b.track !== track.number; }), [], "no sound blocks");
      assert.deepEqual(out.blocks.map(function (b) { return b.time; }), made.times, "every whole picture block, in order, at its time");
      if (row.split) {
        assert.ok(out.clusters.length >= 2 && out.clusters.every(function (c) { return c.timecode === out.clusters[0].timecode; }),
          "clusters of one timecode: " + JSON.stringify(out.clusters));
      }
      assert.equal(fed.fedPieces, fed.pieces.length, "every piece went in");
      assert.ok(fed.pieces.length >= (row.pieces || 2), fed.pieces.length + " pieces");
      assert.equal(fed.ranges.length, 1, "one buffered range: " + JSON.stringify(fed.ranges));
      const [start, end] = fed.ranges[0];
      const last = Math.max.apply(null, made.times) / 1000 + FRAME;
      assert.ok(Math.abs(start - made.times[0] / 1000) <= FRAME + 1e-6, "buffered from " + start);
      assert.ok(Math.abs(end - last) <= FRAME + 1e-6, "buffered to " + end + ", the last whole picture ends at " + last);
    });
  }
});

describe("WebM files the reader refuses", function () {
  // The first element of `id` in the segment of `bytes`, then the first of
  // each further id inside it.
  const find = function (bytes, ...ids) {
    let found = children(bytes, { body: 0, end: bytes.length }).find(function (e) { return e.id === ID.SEGMENT; });
    for (const id of ids) found = children(bytes, found).find(function (e) { return e.id === id; });
    return found;
  };
  const firstPicture = function (bytes) {
    return children(bytes, find(bytes, ID.CLUSTER)).find(function (e) { return e.id === ID.SIMPLE_BLOCK && bytes[e.body] === 0x81; });
  };
  // `refusal`: what the page says when the object URL does not play either;
  // without it, the engine's own reader may still make something of the file.
  const refusals = [
    {
      what: "Tracks whose size runs past the end of the file", message: "WebM: element past its segment",
      make: function (b) { return withSize(b, find(b, ID.TRACKS), b.length); }
    },
    {
      what: "a picture block whose size runs past its cluster", message: "WebM: element past its parent",
      make: function (b) { const block = firstPicture(b); return withSize(b, block, block.end - block.body + 100); }
    },
    {
      what: "an element size of nine bytes", message: "WebM: element size",
      make: function (b) { const info = find(b, ID.INFO); const copy = Buffer.from(b); copy[info.start + 4] = 0; return copy; }
    },
    {
      what: "an element ID of five bytes", message: "WebM: element ID",
      make: function (b) { const copy = Buffer.from(b); copy[find(b, ID.VOID).start] = 0x08; return copy; }
    },
    {
      what: "a size of 2^53 bytes", message: "WebM: element size",
      make: function (b) { return withSize(b, find(b, ID.VOID), 2 ** 53); }
    },
    {
      what: "more elements than the reader takes (5000 Void elements, the reader lowered to 4000)", message: "WebM: too many elements",
      limit: 4000, write: { voids: 5000 }
    },
    { what: "a file without a picture track", clip: "tone", message: "WebM: no video track", refusal: "no video track" },
    { what: "an AV1 picture track", message: "WebM: video codec \"V_AV1\"", write: { codec: "V_AV1" } }
  ];
  for (const row of refusals) {
    it("falls back to the object URL for " + row.what, async function () {
      const clip = clips[row.clip || "vp8opus"];
      const written = row.clip ? clip : writeWebm(readWebm(clip), Object.assign({ wide: true, extras: true }, row.write)).bytes;
      await putFile(session, "broken", row.make ? row.make(written) : written, "broken.webm", "video/webm");
      const limit = await session.evaluate(function (limit) {
        clearMedia();
        const shipped = WEBM_MAX_ELEMENTS;
        if (limit) WEBM_MAX_ELEMENTS = limit;
        return shipped;
      }, row.limit || 0);
      let thrown;
      let seen;
      try {
        thrown = await session.evaluate(async function () {
          try {
            await webmVideoFeed(window.__files.broken);
            return null;
          } catch (error) {
            return [error instanceof Error, error.message];
          }
        });
        seen = await loadHanded(session, "broken");
      } finally {
        await session.evaluate(function (shipped) { WEBM_MAX_ELEMENTS = shipped; }, limit);
      }
      assert.deepEqual(thrown, [true, row.message]);
      assert.deepEqual(seen.handed, ["File"]);
      if (row.refusal) assert.deepEqual([seen.status, seen.kind], ["Media could not be loaded: " + row.refusal, null]);
      await uploadsEnded(session);
    });
  }
});

// WebM blocks carry no duration, so a MediaSource guesses one, and a picture
// that comes more than twice the guess after the one before counts as a break
// after which the engine drops every picture up to the next keyframe. The
// stream must say how long each picture lasts, however unevenly the file's
// pictures come, so that a stall in a recording loses nothing.
describe("WebM timing", function () {
  // Pictures after the one at `after` come `ms` later than the clip has them.
  const stall = function (after, ms) {
    return function (time, index) { return index > after ? time + ms - FRAME * 1000 : time; };
  };
  // Up to 12 ms either way: gaps of 21 to 59 ms, short of twice the clip's
  // nominal 40 ms, so no break even where the engine goes by that.
  const JITTER = [0, 9, -7, 12, -5, 3, -11, 6, -2, 10, -8, 4, -12, 7, -3];
  const timings = [
    { what: "even timing, as ffmpeg wrote it", clip: "vp8", keys: [0] },
    {
      what: "uneven timing (40 ms ± 12 ms), 3 s into a recording", clip: "vp9keys", keys: [0, 10, 20],
      write: { retime: function (time, index) { return 3000 + time + JITTER[index % JITTER.length]; } }
    },
    { what: "a stall of 200 ms after picture 10, one keyframe", clip: "vp8", keys: [0], write: { retime: stall(10, 200) } },
    { what: "a stall of 200 ms after picture 14, a keyframe every 10", clip: "vp9keys", keys: [0, 10, 20], write: { retime: stall(14, 200) } },
    { what: "a stall in BlockGroups without BlockDuration", clip: "vp9", keys: [0], write: { groups: true, retime: stall(10, 200) } },
    {
      what: "a stall in BlockGroups that all say 33 ms", clip: "vp8", keys: [0],
      write: { groupDuration: 33, retime: stall(10, 200) }
    },
    // Fed from its first keyframe on: the engine would drop what comes before.
    { what: "a recording that begins 6 pictures before a keyframe", clip: "vp9keys", keys: [6, 16], drop: 4, write: {} }
  ];
  const digest = function (data) { return createHash("sha1").update(data).digest("hex").slice(0, 12); };
  for (const row of timings) {
    it("times every picture of " + row.what, async function () {
      const source = readWebm(clips[row.clip]);
      const track = pictureTrack(source);
      let dropped = 0;
      if (row.drop) source.blocks = source.blocks.filter(function (b) { return b.track !== track.number || dropped++ >= row.drop; });
      const bytes = row.write ? writeWebm(source, row.write).bytes : clips[row.clip];
      const given = readWebm(bytes).blocks.filter(function (b) { return b.track === track.number; });
      const key = function (b) { return b.group ? !b.reference : b.key; };
      assert.deepEqual(given.flatMap(function (b, i) { return key(b) ? [i] : []; }), row.keys, "the clip's keyframes");
      // Each picture lasts until the next; the last as long as its group
      // says, else as long as the one before it.
      const n = given.length;
      const duration = function (i) {
        if (i < n - 1) return given[i + 1].time - given[i].time;
        return given[i].duration !== null ? given[i].duration : given[i].time - given[i - 1].time;
      };
      const from = row.keys[0];
      const wanted = given.slice(from).map(function (b, i) {
        return { time: b.time - given[from].time, group: true, duration: duration(from + i), reference: !key(b), picture: digest(b.data) };
      });

      await putFile(session, "timed", bytes, "clip.webm", "video/webm");
      const fed = await feedPlan(session, "timed", true);
      assert.ok(fed, "a plan for the MediaSource");
      const out = readWebm(Buffer.concat(fed.pieces)).blocks;
      assert.deepEqual(out.map(function (b) {
        return { time: b.time - out[0].time, group: b.group, duration: b.duration, reference: b.reference, picture: digest(b.data) };
      }), wanted, "every picture in order at its time, in a BlockGroup lasting until the next, keyframes without a ReferenceBlock");

      // What the engine kept: a break would have dropped the pictures after it.
      assert.equal(fed.ranges.length, 1, "one buffered range: " + JSON.stringify(fed.ranges));
      const [start, end] = fed.ranges[0];
      const last = (wanted[wanted.length - 1].time + wanted[wanted.length - 1].duration) / 1000;
      assert.ok(Math.abs(start) <= 0.001, "buffered from " + start);
      assert.ok(Math.abs(end - last) <= FRAME + 1e-6, "buffered to " + end + ", the last picture ends at " + last);
    });
  }
});

// The engine drops every picture before the first keyframe it is fed, so
// the stream begins at the file's first keyframe however far in it lies (a
// file cut from a longer one without re-encoding, say). Each time round,
// the stream is read from the cluster that holds that keyframe on, not
// from the file's first cluster.
describe("WebM files whose first keyframe lies past the check", function () {
  const digest = function (data) { return createHash("sha1").update(data).digest("hex").slice(0, 12); };
  it("feeds from the first keyframe, read on to past the check, and again from the cluster that holds it", async function () {
    // The clip without its first picture: its first keyframe is its 20th
    // picture, 1.5 MB in, past the check (lowered to 64 KiB) and past the
    // window that the check reads.
    const source = readWebm(clips.lateKey);
    const track = pictureTrack(source);
    let dropped = 0;
    source.blocks = source.blocks.filter(function (b) { return b.track !== track.number || dropped++ >= 1; });
    const written = writeWebm(source, { clusterMs: 200 });
    const given = readWebm(written.bytes).blocks.filter(function (b) { return b.track === track.number; });
    const key = given.findIndex(function (b) { return b.key; });
    const segment = children(written.bytes, { body: 0, end: written.bytes.length }).find(function (e) { return e.id === ID.SEGMENT; });
    const cluster = children(written.bytes, segment).find(function (e) {
      return e.id === ID.CLUSTER && e.start < written.pictures[key].start && written.pictures[key].start < e.end;
    });
    assert.equal(key, 19, "the clip's first keyframe");
    assert.ok(cluster.start > 64 * 1024 + 1024 * 1024, "the keyframe's cluster lies past the check's window: " + cluster.start);

    await putFile(session, "late", written.bytes, "late.webm", "video/webm");
    const shipped = await session.evaluate(function () {
      const shipped = WEBM_CHECK_BYTES;
      WEBM_CHECK_BYTES = 64 * 1024;
      return shipped;
    });
    let fed;
    let again;
    try {
      fed = await feedPlan(session, "late", true);
      // The stream made twice: the second time, where its reads start.
      again = await session.evaluate(async function () {
        const plan = await webmVideoFeed(window.__files.late, {});
        const stream = async function () {
          const parts = [];
          for await (const piece of plan.pieces()) parts.push(Array.from(piece.bytes || await piece.load()).join());
          return parts.join("|");
        };
        const first = await stream();
        const shippedRead = readSlice;
        const reads = [];
        readSlice = function (file, start, end) {
          reads.push(start);
          return shippedRead(file, start, end);
        };
        try {
          return { same: first === await stream(), from: Math.min.apply(null, reads) };
        } finally {
          readSlice = shippedRead;
        }
      });
    } finally {
      await session.evaluate(function (shipped) { WEBM_CHECK_BYTES = shipped; }, shipped);
    }
    const out = readWebm(Buffer.concat(fed.pieces)).blocks;
    assert.deepEqual(out.map(function (b) { return [b.time - out[0].time, b.reference, digest(b.data)]; }),
      given.slice(key).map(function (b, i) { return [b.time - given[key].time, i > 0, digest(b.data)]; }), "every picture from the keyframe on");
    assert.equal(fed.ranges.length, 1, "one buffered range: " + JSON.stringify(fed.ranges));
    const length = (given[given.length - 1].time - given[key].time) / 1000 + FRAME;
    assert.ok(Math.abs(fed.ranges[0][1] - fed.ranges[0][0] - length) <= FRAME + 1e-6, "buffered " + JSON.stringify(fed.ranges[0]) + ", " + length + " s of pictures");
    assert.deepEqual(again, { same: true, from: cluster.start }, "the same stream, read again from the keyframe's cluster on");
  });
});

// The type that names the file's picture track, for the page to ask the
// engine about: set whether or not the reader feeds the track, before it
// refuses one it does not.
describe("What the reader tells of a file's picture track", function () {
  const AV1 = 'WebM: video codec "V_AV1"';
  const rows = [
    { what: "VP9", clip: "vp9", type: 'video/webm; codecs="vp9"' },
    { what: "AV1 of 10 bits, from its configuration record", clip: "av1deep", type: 'video/webm; codecs="av01.0.00M.10"', refused: AV1 },
    { what: "AV1 of 4:4:4 pictures (the High profile)", clip: "av1high", type: 'video/webm; codecs="av01.1.00M.08"', refused: AV1 },
    { what: "AV1 without a configuration record", clip: "vp8", write: { codec: "V_AV1" }, type: 'video/webm; codecs="av01.0.00M.08"', refused: AV1 },
    { what: "Theora, in Matroska", clip: "theora", type: 'video/webm; codecs="theora"', refused: 'WebM: video codec "V_THEORA"' },
    { what: "H.264 of Main profile at level 3.0, as the MP4 it is fed as", clip: "h264", type: 'video/mp4; codecs="avc1.4d401e"' }
  ];
  for (const row of rows) {
    it("names " + row.what, async function () {
      const bytes = row.write ? writeWebm(readWebm(clips[row.clip]), row.write).bytes : clips[row.clip];
      await putFile(session, "named", bytes, "named.webm", "video/webm");
      const told = await session.evaluate(async function () {
        const facts = {};
        try {
          await webmVideoFeed(window.__files.named, facts);
          return { facts: facts, refused: null };
        } catch (error) {
          return { facts: facts, refused: error.message };
        }
      });
      assert.deepEqual(told, { facts: { videoTrack: true, type: row.type }, refused: row.refused || null });
    });
  }
});
