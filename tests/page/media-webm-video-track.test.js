// WebM files fed through a MediaSource with their picture track alone, as
// the editor's web view on Linux gets them (its MediaSource takes no Opus
// sound): every picture block must reach the MediaSource in order at its
// time, and no sound, whatever way the file was written; files the reader
// refuses go by their object URL. Chromium takes the MediaSource path when
// the page sees the web view's user agent.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { putFile, uploadsEnded, openWebViewPage, feedPlan, loadHanded } = require("./support/media");
const { ID, readWebm, writeWebm, withSize, children } = require("./support/webm");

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
  // Over 1 MiB in 1.2 s: one cluster of it does not fit a piece.
  large: ["large.webm", NOISE.concat(SINE), ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "20M", "-c:a", "libopus"]],
  tone: ["tone.webm", SINE, ["-c:a", "libopus"]]
};

let browser;
let clips;
let session;
before(async function () {
  ({ browser, clips, session } = await openWebViewPage(CLIPS));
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
