// The time line a looping MP4 background is fed on, picture by picture, as
// the page's feed hands it to a MediaSource that behaves as the web view's
// does (support/source-buffer-model.js: a new picture removes what it
// overlaps, a keyframe what follows it in decode order, and each picture
// removed what was decoded after it). Files as ffmpeg writes them when it
// trims or cuts without encoding again and when it records in fragments,
// each checked against ffmpeg's own reading of the file: every picture
// ffmpeg shows (of a download cut short, those it holds whole) is fed and
// shown at its own time for its own length, round after round, the
// pictures fed but not shown (those a trim decodes before its first
// picture) lie outside what the page shows, nothing the feed appends
// removes a picture of the round before, and each round's decode times
// follow the round before's.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launch } = require("./support/harness");
const { LINUX_WEB_VIEW, ffmpegClip, putFile, restoredPage } = require("./support/media");
const { boxesIn } = require("./support/mp4");
const { installSourceBufferModel } = require("./support/source-buffer-model");
const { feedModelRounds } = require("./support/fed-rounds");

// The rounds fed and checked: the second lies between two others.
const ROUNDS = 3;
const CHECKED_ROUND = 1;
// Times agree to a tenth of a millisecond (the page's slack, VIDEO_TIME_SLACK).
const SLACK = 0.0001;
// The page's MP4_BREAK_SECONDS.
const BREAK_SECONDS = 0.08;

const NOISE = function (size, rate, seconds) {
  return ["-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + seconds + ",noise=alls=8:allf=t"];
};
const X264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"];

// ffmpeg on `bytes` (an MP4) with input options `input` and output options `output`.
function ffmpegOn(bytes, input, output) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-timeline-"));
  try {
    fs.writeFileSync(path.join(folder, "in.mp4"), bytes);
    const run = spawnSync("ffmpeg", ["-loglevel", "error", "-y", ...input, "-i", path.join(folder, "in.mp4"), ...output, path.join(folder, "out.mp4")]);
    if (run.status !== 0) throw new Error("ffmpeg failed: " + run.stderr);
    return fs.readFileSync(path.join(folder, "out.mp4"));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// A fragmented MP4 without its `n`th fragment (counted from 0), as a
// recording that lost a stretch of pictures leaves it.
function withoutFragment(bytes, n) {
  const moofs = boxesIn(bytes, 0, bytes.length).filter(function (b) { return b.type === "moof"; });
  const from = moofs[n].start;
  const to = n + 1 < moofs.length ? moofs[n + 1].start : bytes.length;
  return Buffer.concat([bytes.subarray(0, from), bytes.subarray(to)]);
}

function hex(bytes) {
  return Array.from(bytes, function (v) { return v.toString(16).padStart(2, "0"); }).join("");
}

// The first `share` of a file's bytes, as a download that stopped leaves it.
function cutShort(bytes, share) {
  return bytes.subarray(0, Math.floor(bytes.length * share));
}

// ffprobe's packets of a track of the file (`stream`, the picture track
// when not given), in decode order: the time each shows at (in the track's
// units) and where its bytes lie.
function packetsOf(bytes, stream) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-timeline-"));
  let json;
  try {
    fs.writeFileSync(path.join(folder, "in.mp4"), bytes);
    const run = spawnSync("ffprobe", ["-v", "error", "-select_streams", stream || "v:0", "-show_entries", "packet=pts,pos,size", "-of", "json", path.join(folder, "in.mp4")],
      { maxBuffer: 64 * 1024 * 1024, encoding: "utf8" });
    if (run.status !== 0) throw new Error("ffprobe failed: " + run.stderr);
    json = JSON.parse(run.stdout);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  return json.packets.map(function (p) { return { pts: Number(p.pts), pos: Number(p.pos), end: Number(p.pos) + Number(p.size) }; });
}

// The file's pictures in decode order, as it has them: the key the model
// gives their bytes, and their decode and presentation times and lengths
// in seconds.
function timedPackets(bytes) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-timeline-"));
  let json;
  try {
    fs.writeFileSync(path.join(folder, "in.mp4"), bytes);
    const run = spawnSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,dts,duration,pos,size:stream=time_base", "-of", "json",
      path.join(folder, "in.mp4")], { maxBuffer: 64 * 1024 * 1024, encoding: "utf8" });
    if (run.status !== 0) throw new Error("ffprobe failed: " + run.stderr);
    json = JSON.parse(run.stdout);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  const [num, den] = json.streams[0].time_base.split("/").map(Number);
  return json.packets.map(function (p) {
    const data = bytes.subarray(Number(p.pos), Number(p.pos) + Number(p.size));
    return {
      key: data.length + ":" + hex(data.subarray(0, 12)) + ":" + hex(data.subarray(Math.max(0, data.length - 12))),
      dts: Number(p.dts) * num / den, pts: Number(p.pts) * num / den, length: Number(p.duration) * num / den
    };
  });
}

// The fragments of a file in fragments: each `moof`, its `mdat` and the
// pictures (packets) whose bytes lie in it.
function fragmentsOf(bytes, packets) {
  const top = boxesIn(bytes, 0, bytes.length);
  const found = [];
  for (let i = 1; i < top.length; i++) {
    if (top[i].type !== "mdat" || top[i - 1].type !== "moof") continue;
    found.push({ moof: top[i - 1], mdat: top[i], pictures: packets.filter(function (p) { return p.pos >= top[i].body && p.pos < top[i].end; }) });
  }
  return found;
}

// The first fragment past a third of the file that begins inside a group
// of reordered pictures (its first picture shows before one of the
// fragment before), and the one before it.
function splitGroup(bytes) {
  const fragments = fragmentsOf(bytes, packetsOf(bytes));
  for (let i = 1; i < fragments.length; i++) {
    const here = fragments[i].pictures;
    const before = fragments[i - 1].pictures;
    if (fragments[i].moof.start > bytes.length / 3 && here.length && before.some(function (p) { return p.pts > here[0].pts; })) {
      return { at: fragments[i], before: fragments[i - 1] };
    }
  }
  throw new Error("no fragment begins inside a group of pictures");
}

// A file in fragments cut a few bytes into a picture, as a download that
// stopped there leaves it, at the first picture past a third of the file
// where the cut takes pictures that show before some it leaves whole and
// the picture that then shows before such a hole lies `back` or more
// fragments before the one cut (it went into the stream that many
// fragments before the cut is known).
function cutHolding(bytes, back) {
  const packets = packetsOf(bytes);
  const fragments = fragmentsOf(bytes, packets);
  const fragmentOf = function (p) { return fragments.findIndex(function (f) { return f.pictures.includes(p); }); };
  for (let k = 1; k < packets.length; k++) {
    if (packets[k].pos < bytes.length / 3) continue;
    const kept = packets.slice(0, k);
    for (const lost of packets.slice(k)) {
      const before = kept.filter(function (p) { return p.pts < lost.pts; });
      if (before.length === kept.length) continue;
      const holder = before.reduce(function (a, b) { return b.pts > a.pts ? b : a; });
      if (fragmentOf(packets[k]) - fragmentOf(holder) >= back) return bytes.subarray(0, packets[k].pos + 16);
    }
  }
  throw new Error("no cut leaves a hole after a picture " + back + " fragments back");
}

// A file in fragments with sound cut inside the sound of the fragment
// before one that begins inside a group of pictures: every picture of that
// fragment is whole, and pictures of the next one, which show before some
// of them, are gone.
function cutInSound(bytes) {
  const split = splitGroup(bytes);
  const sound = packetsOf(bytes, "a:0").filter(function (p) { return p.pos >= split.before.mdat.body && p.end <= split.before.mdat.end; });
  const at = sound[sound.length - 1].pos + 2;
  if (!sound.length || split.before.pictures.some(function (p) { return p.end > at; })) throw new Error("no sound after the pictures of a fragment");
  return bytes.subarray(0, at);
}

// The pictures ffmpeg shows of the file whose bytes it holds whole (of a
// download cut short, not the one the cut went through), in the order it
// shows them: each with the key the model gives its bytes, its time in
// seconds from the first, how long it shows (until the next one does; the
// last one its length) and the gap before it (the time the picture before
// shows past its own length, as a cut leaves where it drops pictures).
function shownByFfmpeg(bytes) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-timeline-"));
  let json;
  try {
    fs.writeFileSync(path.join(folder, "in.mp4"), bytes);
    const run = spawnSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts,duration,pkt_duration,pkt_pos,pkt_size:stream=time_base",
      "-of", "json", path.join(folder, "in.mp4")], { maxBuffer: 64 * 1024 * 1024, encoding: "utf8" });
    if (run.status !== 0) throw new Error("ffprobe failed: " + run.stderr);
    json = JSON.parse(run.stdout);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  const [num, den] = json.streams[0].time_base.split("/").map(Number);
  // (Pictures before an edit list's start come out of a file in fragments
  // before 0: ffmpeg's presentation begins at 0.)
  const frames = json.frames.filter(function (f) { return Number(f.pkt_pos) + Number(f.pkt_size) <= bytes.length && Number(f.pts) >= 0; }).map(function (f) {
    const at = Number(f.pkt_pos);
    const data = bytes.subarray(at, at + Number(f.pkt_size));
    const length = Number(f.duration !== undefined ? f.duration : f.pkt_duration);
    return { key: data.length + ":" + hex(data.subarray(0, 12)) + ":" + hex(data.subarray(Math.max(0, data.length - 12))), pts: Number(f.pts) * num / den, length: length * num / den };
  });
  const lengths = frames.map(function (f) { return f.length; }).sort(function (a, b) { return a - b; });
  const usual = lengths[lengths.length >> 1];
  return frames.map(function (f, i) {
    const before = frames[i - 1];
    const next = frames[i + 1];
    return {
      key: f.key, time: f.pts - frames[0].pts, length: next ? next.pts - f.pts : f.length,
      gap: before ? f.pts - (before.pts + Math.max(before.length, usual)) : 0
    };
  });
}

let browser;
let session;
let sources;
before(async function () {
  browser = await launch();
  session = await restoredPage(browser, { init: LINUX_WEB_VIEW, clock: false });
  await session.evaluate(installSourceBufferModel);
  sources = {
    // 3 s of red and 3 s of green noise, a keyframe every 4 s: a trim at
    // 3 s decodes the red ones at every loop.
    redGreen: ffmpegClip("red-green.mp4", ["-f", "lavfi", "-i", "color=c=red:s=320x180:r=30:d=3,noise=alls=20:allf=t", "-f", "lavfi", "-i",
      "color=c=green:s=320x180:r=30:d=3,noise=alls=20:allf=t", "-filter_complex", "[0][1]concat=n=2:v=1[v]", "-map", "[v]"], X264.concat(["-g", "120"])),
    // Three B-frames, a keyframe every 4 s.
    bframes: ffmpegClip("bframes.mp4", NOISE("320x240", 25, 20), X264.concat(["-g", "100", "-keyint_min", "100", "-sc_threshold", "0", "-bf", "3", "-preset", "veryfast"])),
    // 60 pictures a second, a keyframe every 4 s.
    sixty: ffmpegClip("sixty.mp4", NOISE("160x120", 60, 6), X264.concat(["-g", "240", "-keyint_min", "240", "-sc_threshold", "0"])),
    // A recording in fragments of a second, each starting with a keyframe,
    // with three B-frames and without.
    recording: ffmpegClip("recording.mp4", ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=6"],
      ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-bf", "3", "-movflags", "frag_keyframe+empty_moov"]),
    recordingFlat: ffmpegClip("recording-flat.mp4", ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=6"],
      ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-bf", "0", "-movflags", "frag_keyframe+empty_moov"]),
    // HEVC with four B-frames in B-pyramids, in fragments of a second on keyframes.
    hevc: ffmpegClip("hevc.mp4", NOISE("320x240", 25, 6), ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-tag:v", "hvc1",
      "-x265-params", "log-level=none:bframes=4:b-pyramid=1:keyint=25:min-keyint=25:scenecut=0", "-movflags", "frag_keyframe+empty_moov"])
  };
  // Fragments of half a second, most of which begin inside a group of
  // reordered pictures, with sound and without; fragments of two pictures,
  // whose groups span two or three; and fragments of one picture.
  sources.byLength = ffmpegOn(sources.bframes, ["-t", "8"], ["-c", "copy", "-movflags", "empty_moov", "-frag_duration", "500000"]);
  sources.byLengthWithSound = ffmpegOn(sources.bframes, ["-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-t", "8"],
    ["-map", "1:v", "-map", "0:a", "-c:v", "copy", "-c:a", "aac", "-movflags", "empty_moov", "-frag_duration", "500000"]);
  sources.byTwos = ffmpegOn(sources.bframes, ["-t", "8"], ["-c", "copy", "-movflags", "empty_moov", "-frag_duration", "80000"]);
  sources.everyPicture = ffmpegOn(sources.bframes, ["-t", "8"], ["-c", "copy", "-movflags", "frag_every_frame+empty_moov"]);
});
after(async function () {
  if (session) await session.close({ discard: true });
  if (browser) await browser.close();
});

// The rounds the page's feed hands the model (support/fed-rounds.js).
function feedRounds(rounds) {
  return session.evaluate(feedModelRounds, rounds);
}

describe("the time line a looping MP4 background is fed on", function () {
  const rows = [
    { what: "a clip trimmed a second before a keyframe (ffmpeg -ss 3 -c copy): 90 pictures decoded but never shown", make: function (s) { return ffmpegOn(s.redGreen, ["-ss", "3"], ["-c", "copy"]); } },
    { what: "a trim among B-frames, pictures shown decoded among those not shown (-ss 5.5)", make: function (s) { return ffmpegOn(s.bframes, ["-ss", "5.5"], ["-c", "copy"]); } },
    { what: "a trim that starts inside a picture and ends early (-ss 3.3 -t 3)", make: function (s) { return ffmpegOn(s.bframes, ["-ss", "3.3"], ["-t", "3", "-c", "copy"]); } },
    { what: "a whole group of pictures hidden, 60 a second (-ss 3.95)", make: function (s) { return ffmpegOn(s.sixty, ["-ss", "3.95"], ["-c", "copy"]); } },
    {
      what: "a download cut short (the first 60 % of a file with its movie header first and sound)", make: function (s) {
        const whole = ffmpegOn(s.bframes, ["-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-t", "6"], ["-map", "1:v", "-map", "0:a", "-c:v", "copy", "-c:a", "aac",
          "-movflags", "+faststart"]);
        return whole.subarray(0, Math.floor(whole.length * 0.6));
      }
    },
    { what: "fragments by length that end inside reordered groups", make: function (s) { return ffmpegOn(s.bframes, ["-t", "8"], ["-c", "copy", "-movflags", "empty_moov", "-frag_duration", "500000"]); } },
    { what: "fragments by size", make: function (s) { return ffmpegOn(s.bframes, ["-t", "8"], ["-c", "copy", "-movflags", "empty_moov", "-frag_size", "30000"]); } },
    {
      what: "fragments of which one is gone (a recording that lost four seconds: the picture before holds them)", make: function (s) {
        return withoutFragment(ffmpegOn(s.bframes, ["-t", "12"], ["-c", "copy", "-movflags", "frag_keyframe+empty_moov"]), 1);
      }
    },
    // Downloads that stopped inside a fragment: every picture ffmpeg shows
    // of what they hold whole is fed, each at its time. Where the cut took
    // pictures that showed before some it left (B-frames), the picture
    // before lasts through the hole, as ffmpeg shows it, however many
    // fragments back it went into the stream; the last one lasts until the
    // next round.
    { what: "a recording in fragments cut short (the first 93 %)", make: function (s) { return cutShort(s.recording, 0.93); } },
    { what: "a recording in fragments cut short (the first 37 %)", make: function (s) { return cutShort(s.recording, 0.37); } },
    { what: "a recording in fragments cut short (the first 38 %)", make: function (s) { return cutShort(s.recording, 0.38); } },
    { what: "a recording in fragments without B-frames cut short (the first 93 %)", make: function (s) { return cutShort(s.recordingFlat, 0.93); } },
    { what: "HEVC with four B-frames in fragments on keyframes cut short (the first 38 %)", make: function (s) { return cutShort(s.hevc, 0.38); } },
    {
      what: "fragments by length cut short in a fragment that begins inside a group of pictures (a picture of the fragment before holds the hole)",
      make: function (s) { return cutHolding(s.byLength, 1); }
    },
    {
      what: "fragments of two pictures (groups over two or three of them) cut where a picture two or more fragments back holds the hole",
      make: function (s) { return cutHolding(s.byTwos, 2); }
    },
    { what: "one-picture fragments with B-pyramids cut where a picture five or more fragments back holds the hole", make: function (s) { return cutHolding(s.everyPicture, 5); } },
    { what: "fragments with sound cut inside a fragment's sound, the next one beginning inside a group", make: function (s) { return cutInSound(s.byLengthWithSound); } },
    {
      what: "fragments by length cut three bytes into the header of one that begins inside a group",
      make: function (s) { return s.byLength.subarray(0, splitGroup(s.byLength).at.moof.start + 3); }
    },
    {
      what: "fragments by length cut inside the data box's header after a whole fragment header",
      make: function (s) { return s.byLength.subarray(0, splitGroup(s.byLength).at.mdat.start + 4); }
    },
    {
      what: "a trim in fragments by length (an edit list; the fragments after the first begin inside groups of pictures)", make: function (s) {
        return ffmpegOn(s.bframes, ["-ss", "1.3"], ["-t", "6", "-c", "copy", "-use_editlist", "1", "-movflags", "empty_moov+delay_moov", "-frag_duration", "500000"]);
      }
    },
    {
      what: "fragments with composition offsets below 0", make: function (s) {
        return ffmpegOn(s.bframes, ["-t", "8"], ["-c", "copy", "-movflags", "empty_moov+negative_cts_offsets", "-frag_duration", "500000"]);
      }
    }
  ];

  for (const row of rows) {
    it("feeds every picture ffmpeg shows at its own time for its own length, round after round: " + row.what, { timeout: 300000 }, async function () {
      const bytes = row.make(sources);
      const want = shownByFfmpeg(bytes);
      await putFile(session, "clip", bytes, "clip.mp4", "video/mp4");
      const fed = await feedRounds(ROUNDS);
      assert.ok(fed, "a plan for the MediaSource");
      assert.ok(fed.length > 0, "the rounds' length is known");

      // Nothing any append did removed a picture, and none was dropped.
      const overlapped = fed.frames.filter(function (f) { return f.lost === "overlap"; });
      assert.deepEqual([overlapped.length, fed.dropped], [0, 0], "pictures removed by what was appended after them: " +
        overlapped.slice(0, 5).map(function (f) { return f.pts.toFixed(4); }).join(" "));
      // The web view's decoder takes every picture: the frame rate its
      // demuxer reads off the fragments changes on keyframes only.
      const undecoded = fed.frames.filter(function (f) { return f.undecoded; });
      assert.deepEqual(undecoded.slice(0, 5).map(function (f) { return f.pts.toFixed(4); }), [], "pictures the decoder drops after a change of frame rate");
      // Decode times rise from picture to picture, across the rounds too.
      const backwards = fed.frames.filter(function (f, i) { return i > 0 && !(f.dts > fed.frames[i - 1].dts); });
      assert.deepEqual(backwards.map(function (f) { return f.dts; }), [], "decode times that do not rise");

      // The checked round, on its own: from its lead for a round's length.
      const from = fed.lead + CHECKED_ROUND * fed.length;
      const round = fed.frames.filter(function (f) { return f.pts >= from - SLACK && f.pts < from + fed.length - SLACK; })
        .sort(function (a, b) { return a.pts - b.pts; });
      // The pictures follow one another without a hole or an overlap, from
      // the round's lead to the next round's.
      const joins = [];
      let at = from;
      for (const f of round) {
        if (Math.abs(f.pts - at) > SLACK) joins.push([at.toFixed(4), f.pts.toFixed(4)]);
        at = f.pts + f.dur;
      }
      if (Math.abs(at - (from + fed.length)) > SLACK) joins.push([at.toFixed(4), "the next round at " + (from + fed.length).toFixed(4)]);
      assert.deepEqual(joins, [], "holes or overlaps in the round ([where one ends, where the next begins])");

      // What the page shows of it is what ffmpeg shows, at the same times
      // and for as long.
      const shown = round.filter(function (f) { return f.shown; });
      assert.deepEqual(shown.map(function (f) { return f.key; }), want.map(function (f) { return f.key; }), "the pictures shown, in order");
      // A gap is held by the picture before it, as ffmpeg shows it. Only a
      // gap the engine would wait in for good (MP4_BREAK_SECONDS or more)
      // that the page could not fill by the picture before it (that one
      // went into the stream before the pictures after the gap were read)
      // is closed by moving the pictures after it up, by the gap: `moves`
      // such gaps in a row's round, none where it says nothing.
      const first = shown[0].pts;
      let moved = 0;
      let moves = 0;
      const off = [];
      shown.forEach(function (f, i) {
        const time = f.pts - first;
        if (want[i].gap >= BREAK_SECONDS - SLACK && Math.abs(want[i].time - moved - want[i].gap - time) <= SLACK) {
          moved += want[i].gap;
          moves++;
        }
        const length = i + 1 < shown.length && Math.abs(want[i + 1].time - moved - want[i + 1].gap - (shown[i + 1].pts - first)) <= SLACK ?
          want[i].length - want[i + 1].gap : want[i].length;
        if (Math.abs(want[i].time - moved - time) > SLACK || Math.abs(length - f.dur) > SLACK) off.push([i, time, f.dur, want[i].time - moved, length]);
      });
      assert.deepEqual(off, [], "[picture, time, length, ffmpeg's time, ffmpeg's length] that differ");
      assert.equal(moves, row.moves || 0, "gaps closed by moving the pictures after them");
      // The pictures fed but not shown lie before the first shown or after the last.
      const hidden = round.filter(function (f) { return shown.indexOf(f) < 0; });
      assert.ok(hidden.every(function (f) { return f.pts + f.dur <= first + SLACK || f.pts >= shown[shown.length - 1].pts + shown[shown.length - 1].dur - SLACK; }),
        "pictures not shown in among those shown");
    });
  }

  // A file in fragments that was not cut (its last group of pictures is
  // whole: a stream copy with -t can end one early) goes in as it is: every
  // picture with its own bytes, length and offset, and decode times the
  // file's moved by one amount (only what a cut leaves is laid out anew).
  const whole = [
    ["fragments on keyframes", function (s) { return s.recording; }],
    ["fragments by length that end inside groups", function (s) { return ffmpegOn(s.bframes, [], ["-c", "copy", "-movflags", "empty_moov", "-frag_duration", "500000"]); }],
    ["fragments of two pictures", function (s) { return ffmpegOn(s.bframes, [], ["-c", "copy", "-movflags", "empty_moov", "-frag_duration", "80000"]); }],
    ["one-picture fragments with B-pyramids", function (s) { return ffmpegOn(s.bframes, [], ["-c", "copy", "-movflags", "frag_every_frame+empty_moov"]); }],
    // Each keyframe (about 13 kB, the other pictures 2 to 6 kB) fills one of its own.
    ["fragments by size, each keyframe alone in one", function (s) {
      const bytes = ffmpegOn(s.bframes, [], ["-c", "copy", "-movflags", "empty_moov", "-frag_size", "12000"]);
      assert.ok(fragmentsOf(bytes, packetsOf(bytes)).some(function (f) { return f.pictures.length === 1; }), "a fragment of one picture");
      return bytes;
    }],
    ["HEVC in fragments on keyframes", function (s) { return s.hevc; }]
  ];
  it("feeds a whole file in fragments as the file has it", { timeout: 300000 }, async function () {
    const off = [];
    for (const [what, make] of whole) {
      const bytes = make(sources);
      const file = timedPackets(bytes);
      await putFile(session, "clip", bytes, "clip.mp4", "video/mp4");
      const fed = await session.evaluate(async function () {
        const plan = await mp4VideoFragments(window.__files.clip);
        const source = new ModelMediaSource();
        const filled = feedVideoSource(source, plan);
        source.open();
        await filled;
        return source.sourceBuffers[0].frames.map(function (f) { return [f.dts, f.pts, f.dur, f.key, f.undecoded]; });
      });
      if (fed.length !== file.length) off.push([what, "pictures fed", fed.length, file.length]);
      fed.slice(0, file.length).forEach(function (f, i) {
        const p = file[i];
        const moved = [f[0] - p.dts, f[1] - p.pts];
        const first = [fed[0][0] - file[0].dts, fed[0][1] - file[0].pts];
        if (f[3] !== p.key || f[4] || Math.abs(f[2] - p.length) > SLACK || Math.abs(moved[0] - first[0]) > SLACK || Math.abs(moved[1] - first[1]) > SLACK) {
          off.push([what, i, f, [p.dts, p.pts, p.length]]);
        }
      });
    }
    assert.deepEqual(off.slice(0, 5), [], "pictures fed otherwise than the file has them ([file, picture, [decode, show, length, key, undecoded] fed, the file's])");
  });

  // The last fragment's pictures hold their gaps only where that decodes no
  // picture after the time it shows at; elsewhere they keep the file's
  // lengths, and the fragment still goes in whole.
  it("feeds a fragmented file's last fragment whole where holding its gaps would decode a picture late", async function () {
    const bytes = ffmpegOn(sources.bframes, ["-t", "8"], ["-c", "copy", "-movflags", "empty_moov+negative_cts_offsets", "-frag_duration", "500000"]);
    await putFile(session, "clip", bytes, "clip.mp4", "video/mp4");
    const [plain, late] = await session.evaluate(async function () {
      // Each piece's start and end and the bytes of pictures it holds (in
      // one fragment or in several).
      const fed = async function () {
        const plan = await videoSourcePlan(window.__files.clip);
        const pieces = [];
        for await (const piece of plan.pieces()) {
          if (piece.init) continue;
          const bytes = piece.bytes || await piece.load();
          let data = 0;
          for (const box of mp4Children(bytes, 0, bytes.length)) if (box.type === "mdat") data += box.end - box.body;
          pieces.push([piece.start, piece.end, data]);
        }
        return pieces;
      };
      const real = mp4LayOut;
      const plainPieces = await fed();
      const laidOut = { held: 0, kept: 0 };
      mp4LayOut = function (sample, dts, first, last, span, unit, lengths) {
        const laid = real.apply(this, arguments);
        // The last fragment's layout: holding its gaps would decode every
        // picture far too late.
        if ("known" in span && lengths) {
          laidOut.held++;
          for (let s = first; s < last; s++) laid.sample.cts[s] = -1e9;
        } else if ("known" in span) {
          laidOut.kept++;
        }
        return laid;
      };
      try {
        return [plainPieces, { pieces: await fed().catch(String), laidOut: laidOut }];
      } finally {
        mp4LayOut = real;
      }
    });
    assert.deepEqual(late.laidOut, { held: 1, kept: 1 }, "the last fragment laid out holding its gaps, then with the file's lengths");
    assert.ok(Array.isArray(late.pieces), "the pieces: " + late.pieces);
    assert.deepEqual(late.pieces.map(function (p) { return p[2]; }), plain.map(function (p) { return p[2]; }), "every piece goes in with all its pictures");
  });
});
