#!/usr/bin/env node
// Downloads of fragmented MP4 files cut short, swept (a check run by hand,
// not a test): ffmpeg writes files of the kinds a recorder or a stream
// copy leaves (H.264 and HEVC; fragments on keyframes, by duration, by
// size and of one picture; B-frames and B-pyramids; sound beside the
// pictures; edit lists), each is cut at many points (shares of the file,
// at and inside fragment and data box headers, inside a fragment's sound,
// a few bytes before the next fragment, at and one byte short of the end
// of pictures), and every cut is fed as the page feeds it, round after
// round, into the stand-in for the engine's MediaSource
// (../support/source-buffer-model.js). The second round is compared with
// what ffmpeg shows of the cut file (the pictures whose bytes it holds
// whole, each lasting until the next): pictures left out, pictures shown
// that ffmpeg does not show, pictures at another time or for another
// length, holes and overlaps in the round, and how much shorter or longer
// the round is than ffmpeg's.
//
// The page's scripts run in a plain Node context here (no browser), so a
// sweep of a few hundred cuts takes minutes; `--scripts DIR` takes
// mp4-fragments.js and video-source.js from DIR instead (an earlier
// version, to measure before and after). `--pieces` prints a digest of
// the pieces each whole file gives (to show that whole files are fed as
// before).
//
//   node tests/page/bench/fragment-cut-sweep.js [--recipe NAME] [--scripts DIR] [--jobs N] [--pieces] [--verbose]
"use strict";

const { spawnSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const vm = require("node:vm");

const ROOT = path.resolve(__dirname, "../../..");
const MEDIA = path.join(ROOT, "webui/script/media");
const CACHE = path.join(os.tmpdir(), "korvanel-cut-sweep");
const ROUNDS = 3;
const CHECKED_ROUND = 1;
const SLACK = 0.0001;

// 6 s of noise at 30 pictures a second with a tone, the sources of the recipes.
const SOURCE = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=6,noise=alls=12:allf=t", "-f", "lavfi", "-i", "sine=frequency=440:duration=6"];
const X264 = function (bf, gop) {
  return ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", String(gop), "-keyint_min", String(gop), "-sc_threshold", "0", "-bf", String(bf)];
};
const X265 = function (bf, gop) {
  return ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-tag:v", "hvc1",
    "-x265-params", "log-level=none:bframes=" + bf + ":b-pyramid=1:keyint=" + gop + ":min-keyint=" + gop + ":scenecut=0"];
};
const MUTE = ["-an"];
const SOUND = ["-c:a", "aac", "-b:a", "64k"];
const FRAGMENTS = {
  key: ["-movflags", "frag_keyframe+empty_moov"],
  duration: ["-movflags", "empty_moov", "-frag_duration", "400000"],
  size: ["-movflags", "empty_moov", "-frag_size", "25000"],
  every: ["-movflags", "frag_every_frame+empty_moov"]
};

// Each recipe: how ffmpeg makes it (`make`: output options over SOURCE, or
// `from` another recipe's whole file with input and output options).
const RECIPES = [
  { name: "h264-bf0-key", make: X264(0, 30).concat(MUTE, FRAGMENTS.key) },
  { name: "h264-bf3-key", make: X264(3, 30).concat(MUTE, FRAGMENTS.key) },
  { name: "h264-bf3-key-sound", make: X264(3, 30).concat(SOUND, FRAGMENTS.key) },
  { name: "h264-bf3-duration", make: X264(3, 60).concat(MUTE, FRAGMENTS.duration) },
  { name: "h264-bf3-duration-sound", make: X264(3, 60).concat(SOUND, FRAGMENTS.duration) },
  { name: "h264-bf3-size", make: X264(3, 60).concat(MUTE, FRAGMENTS.size) },
  { name: "h264-bf3-every", make: X264(3, 30).concat(MUTE, FRAGMENTS.every) },
  { name: "h264-bf3-every-sound", make: X264(3, 30).concat(SOUND, FRAGMENTS.every) },
  { name: "h264-bf3-negative-cts", make: X264(3, 60).concat(MUTE, ["-movflags", "empty_moov+negative_cts_offsets", "-frag_duration", "400000"]) },
  { name: "hevc-bf4-key", make: X265(4, 30).concat(MUTE, FRAGMENTS.key) },
  { name: "hevc-bf4-duration", make: X265(4, 60).concat(MUTE, FRAGMENTS.duration) },
  { name: "hevc-bf4-size-sound", make: X265(4, 60).concat(SOUND, FRAGMENTS.size) },
  { name: "hevc-bf4-every", make: X265(4, 30).concat(MUTE, FRAGMENTS.every) },
  { name: "h264-trim-key", from: "h264-bf3-plain", input: ["-ss", "1.5"], make: ["-t", "3.5", "-c", "copy"].concat(FRAGMENTS.key) },
  { name: "h264-trim-duration-sound", from: "h264-bf3-plain", input: ["-ss", "1.3"], make: ["-t", "4", "-c", "copy"].concat(FRAGMENTS.duration) },
  { name: "hevc-trim-every", from: "hevc-bf4-plain", input: ["-ss", "1.5"], make: ["-t", "3.5", "-c", "copy", "-an"].concat(FRAGMENTS.every) },
  // With an edit list (written once the first fragment is known).
  { name: "h264-edit-key", from: "h264-bf3-plain", input: ["-ss", "1.5"], make: ["-t", "3.5", "-c", "copy", "-use_editlist", "1", "-movflags", "frag_keyframe+empty_moov+delay_moov"] },
  {
    name: "h264-edit-duration-sound", from: "h264-bf3-plain", input: ["-ss", "1.3"],
    make: ["-t", "4", "-c", "copy", "-use_editlist", "1", "-movflags", "empty_moov+delay_moov", "-frag_duration", "400000"]
  },
  { name: "hevc-edit-every", from: "hevc-bf4-plain", input: ["-ss", "1.5"], make: ["-t", "3.5", "-c", "copy", "-an", "-use_editlist", "1", "-movflags", "frag_every_frame+empty_moov+delay_moov"] },
  // Sources of the trims (not swept).
  { name: "h264-bf3-plain", make: X264(3, 60).concat(SOUND), source: true },
  { name: "hevc-bf4-plain", make: X265(4, 60).concat(SOUND), source: true }
];

function ffmpeg(args) {
  const run = spawnSync("ffmpeg", ["-loglevel", "error", "-y"].concat(args), { encoding: "utf8" });
  if (run.status !== 0) throw new Error("ffmpeg " + args.join(" ") + ": " + run.stderr);
}

function recipeFile(recipe) {
  fs.mkdirSync(CACHE, { recursive: true });
  const file = path.join(CACHE, recipe.name + ".mp4");
  if (fs.existsSync(file)) return file;
  if (recipe.from) {
    const source = recipeFile(RECIPES.find(function (r) { return r.name === recipe.from; }));
    ffmpeg(recipe.input.concat(["-i", source], recipe.make, [file]));
  } else {
    ffmpeg(SOURCE.concat(recipe.make, ["-shortest", file]));
  }
  return file;
}

function boxes(bytes, start, end) {
  const found = [];
  for (let at = start; at + 8 <= end;) {
    let size = bytes.readUInt32BE(at);
    let body = at + 8;
    if (size === 1) {
      size = Number(bytes.readBigUInt64BE(at + 8));
      body = at + 16;
    }
    if (size < 8) break;
    found.push({ type: bytes.toString("latin1", at + 4, at + 8), start: at, body: body, end: at + size });
    at += size;
  }
  return found;
}

// ffprobe's pictures of the file `file`: { pts, duration, pos, size } in
// seconds and bytes, in the order it shows them.
function probe(file) {
  const run = spawnSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts,duration,pkt_duration,pkt_pos,pkt_size:stream=time_base",
    "-of", "json", file], { maxBuffer: 256 * 1024 * 1024, encoding: "utf8" });
  if (run.status !== 0) throw new Error("ffprobe " + file + ": " + run.stderr);
  const json = JSON.parse(run.stdout);
  const [num, den] = json.streams[0].time_base.split("/").map(Number);
  return (json.frames || []).map(function (f) {
    return { pts: Number(f.pts) * num / den, duration: Number(f.duration !== undefined ? f.duration : f.pkt_duration) * num / den, pos: Number(f.pkt_pos), size: Number(f.pkt_size) };
  });
}

// ffprobe's packets of the file's picture track (where each lies).
function packets(file) {
  const run = spawnSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,size", "-of", "json", file],
    { maxBuffer: 256 * 1024 * 1024, encoding: "utf8" });
  if (run.status !== 0) throw new Error("ffprobe " + file + ": " + run.stderr);
  return JSON.parse(run.stdout).packets.map(function (p) { return { pos: Number(p.pos), end: Number(p.pos) + Number(p.size) }; });
}

function packetsOf(file, stream) {
  const run = spawnSync("ffprobe", ["-v", "error", "-select_streams", stream, "-show_entries", "packet=pos,size", "-of", "json", file],
    { maxBuffer: 256 * 1024 * 1024, encoding: "utf8" });
  if (run.status !== 0) return [];
  return (JSON.parse(run.stdout).packets || []).map(function (p) { return { pos: Number(p.pos), end: Number(p.pos) + Number(p.size) }; });
}

// The points the file is cut at, each with what it is: shares of the file,
// fragment and data box boundaries and offsets into their headers, inside
// a fragment's sound, a few bytes before the next fragment, and the ends
// of pictures (and one byte short of them) in a stretch of the file.
function cutsOf(file, bytes) {
  const cuts = new Map();
  const add = function (at, what) {
    if (at > 0 && at < bytes.length && !cuts.has(at)) cuts.set(at, what);
  };
  for (let p = 3; p < 100; p += 6) add(Math.floor(bytes.length * p / 100), p + " %");
  const top = boxes(bytes, 0, bytes.length);
  const moofs = top.filter(function (b) { return b.type === "moof"; });
  const step = Math.max(1, Math.floor(moofs.length / 8));
  for (let i = 1; i < moofs.length; i += step) {
    const moof = moofs[i];
    add(moof.start, "at moof " + i);
    add(moof.start + 5, "inside moof " + i + "'s header");
    add(moof.start + Math.floor((moof.end - moof.start) / 2), "inside moof " + i);
    add(moof.end, "at mdat " + i);
    add(moof.end + 4, "inside mdat " + i + "'s header");
    add(moof.end + 8 + 3, "3 bytes into mdat " + i);
    add(moof.start - 3, "3 bytes before moof " + i);
  }
  // Inside the sound of a fragment (its last sound packet).
  const sound = packetsOf(file, "a:0");
  for (let i = 1; i < moofs.length; i += step) {
    const next = i + 1 < moofs.length ? moofs[i + 1].start : bytes.length;
    const inside = sound.filter(function (p) { return p.pos > moofs[i].end && p.end <= next; });
    if (inside.length) add(inside[inside.length - 1].pos + 2, "inside fragment " + i + "'s sound");
  }
  // The ends of pictures in the middle third of the file.
  const pictures = packets(file).filter(function (p) { return p.pos > bytes.length / 3 && p.pos < bytes.length / 2; });
  for (const p of pictures.slice(0, 12)) {
    add(p.end, "end of a picture");
    add(p.end - 1, "a byte short of a picture's end");
  }
  return Array.from(cuts, function (entry) { return { at: entry[0], what: entry[1] }; }).sort(function (a, b) { return a.at - b.at; });
}

// What ffmpeg shows of the cut file: the pictures whose bytes it holds
// whole, in the order shown, with a key made of their bytes (as the
// model's), their times from the first and how long each lasts (until the
// next; the last its own length).
// ffmpeg refuses a file cut inside a fragment's header (`moof`) as a
// whole; it shows of it what it shows of the file cut where that box begins.
function wanted(file, bytes) {
  let shown;
  try {
    shown = probe(file);
  } catch (error) {
    const inside = boxes(bytes, 0, bytes.length).find(function (b) { return b.end > bytes.length; });
    if (!inside || inside.type !== "moof") throw error;
    fs.writeFileSync(file, bytes.subarray(0, inside.start));
    shown = probe(file);
  }
  // Pictures before an edit list's start come out of a fragmented file
  // before 0 (ffmpeg's presentation begins at 0).
  const frames = shown.filter(function (f) { return f.pos + f.size <= bytes.length && f.pts >= 0; });
  const hex = function (b) { return b.toString("hex"); };
  return frames.map(function (f, i) {
    const data = bytes.subarray(f.pos, f.pos + f.size);
    const next = frames[i + 1];
    return {
      key: data.length + ":" + hex(data.subarray(0, 12)) + ":" + hex(data.subarray(Math.max(0, data.length - 12))),
      time: f.pts - frames[0].pts, length: next ? next.pts - f.pts : f.duration
    };
  });
}

// A context that runs the page's media scripts and the model.
function pageContext(scripts) {
  const context = {
    console: { log: function () {}, warn: function () {}, error: function () {} },
    setTimeout: setTimeout, clearTimeout: clearTimeout, queueMicrotask: queueMicrotask,
    performance: performance, EventTarget: EventTarget, Event: Event, Blob: Blob, File: typeof File === "function" ? File : Blob,
    Uint8Array: Uint8Array, Float64Array: Float64Array, WeakMap: WeakMap,
    navigator: { userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)" },
    MediaSource: { isTypeSupported: function () { return true; } },
    document: { createElement: function () { return { canPlayType: function () { return "probably"; } }; } }
  };
  context.window = context;
  vm.createContext(context);
  for (const name of ["file-window.js", "mp4-fragments.js", "video-source.js"]) {
    const from = scripts && name !== "file-window.js" ? path.join(scripts, name) : path.join(MEDIA, name);
    vm.runInContext(fs.readFileSync(from, "utf8"), context, { filename: name });
  }
  // The page's own judgement of which stream times show (video.js).
  const video = fs.readFileSync(path.join(MEDIA, "video.js"), "utf8");
  for (const pattern of [/var VIDEO_TIME_SLACK = [^;]*;/, /function videoShows\(record, time\) \{[\s\S]*?\n\}/]) vm.runInContext(video.match(pattern)[0], context);
  const model = require(path.join(ROOT, "tests/page/support/source-buffer-model.js"));
  vm.runInContext("(" + model.installSourceBufferModel.toString() + ")()", context);
  vm.runInContext(require(path.join(ROOT, "tests/page/support/fed-rounds.js")).feedModelRounds.toString(), context);
  return context;
}

// Feeds the file through the page's feed into the model for ROUNDS rounds,
// as media-fed-time-line.test.js does (support/fed-rounds.js).
const FEED = async function (bytes, rounds) {
  window.__files = { clip: new Blob([bytes]) };
  return feedModelRounds(rounds, 0);
};

// The faults of one cut: the checked round against ffmpeg.
function judge(fed, want) {
  const faults = { lost: 0, extra: 0, early: 0, late: 0, length: 0, holes: 0, holeMs: 0, overlaps: 0, removed: 0, backwards: 0, shortMs: 0, notes: [] };
  if (!fed) {
    faults.failed = "no plan";
    return faults;
  }
  faults.removed = fed.frames.filter(function (f) { return f.lost === "overlap"; }).length + fed.dropped;
  faults.undecoded = fed.frames.filter(function (f) { return f.undecoded; }).length;
  if (faults.undecoded) faults.notes.push(faults.undecoded + " pictures the decoder drops after a change of frame rate");
  faults.backwards = fed.frames.filter(function (f, i) { return i > 0 && !(f.dts > fed.frames[i - 1].dts); }).length;
  const from = fed.lead + CHECKED_ROUND * fed.length;
  const round = fed.frames.filter(function (f) { return f.pts >= from - SLACK && f.pts < from + fed.length - SLACK; }).sort(function (a, b) { return a.pts - b.pts; });
  let at = from;
  for (const f of round) {
    if (f.pts - at > SLACK) {
      faults.holes++;
      faults.holeMs = Math.max(faults.holeMs, (f.pts - at) * 1000);
      faults.notes.push("hole " + ((f.pts - at) * 1000).toFixed(1) + " ms at " + (at - from).toFixed(3));
    } else if (at - f.pts > SLACK) {
      faults.overlaps++;
    }
    at = Math.max(at, f.pts + f.dur);
  }
  if (from + fed.length - at > SLACK) {
    faults.holes++;
    faults.holeMs = Math.max(faults.holeMs, (from + fed.length - at) * 1000);
    faults.notes.push("hole " + ((from + fed.length - at) * 1000).toFixed(1) + " ms at the round's end");
  }
  const shown = round.filter(function (f) { return f.shown && !f.undecoded; });
  const keys = new Set(shown.map(function (f) { return f.key; }));
  const wantKeys = new Set(want.map(function (f) { return f.key; }));
  const lost = want.filter(function (f) { return !keys.has(f.key); });
  faults.lost = lost.length;
  if (lost.length) faults.notes.push("lost at " + lost.map(function (f) { return f.time.toFixed(3); }).join(" "));
  faults.extra = shown.filter(function (f) { return !wantKeys.has(f.key); }).length;
  if (faults.extra) faults.notes.push(faults.extra + " shown that ffmpeg does not show");
  const first = shown.length && want.length ? shown[0].pts - (want.find(function (w) { return w.key === shown[0].key; }) || { time: NaN }).time : NaN;
  const byKey = new Map(want.map(function (w) { return [w.key, w]; }));
  for (const f of shown) {
    const w = byKey.get(f.key);
    if (!w) continue;
    const time = f.pts - first;
    if (time < w.time - SLACK) faults.early++;
    if (time > w.time + SLACK) faults.late++;
    if (Math.abs(f.dur - w.length) > SLACK) faults.length++;
  }
  if (faults.early || faults.late) faults.notes.push(faults.early + " early, " + faults.late + " late");
  const span = want.length ? want[want.length - 1].time + want[want.length - 1].length : 0;
  const shownSpan = shown.length ? shown[shown.length - 1].pts + shown[shown.length - 1].dur - shown[0].pts : 0;
  faults.shortMs = (span - shownSpan) * 1000;
  return faults;
}

// The checked round's pictures beside ffmpeg's, for a look by hand.
function dump(fed, want) {
  const from = fed.lead + CHECKED_ROUND * fed.length;
  const round = fed.frames.filter(function (f) { return f.pts >= from - SLACK && f.pts < from + fed.length - SLACK; }).sort(function (a, b) { return a.pts - b.pts; });
  const index = new Map(want.map(function (w, i) { return [w.key, i]; }));
  console.log("start " + fed.start + " end " + fed.end + " lead " + fed.lead + " length " + fed.length);
  for (const f of round) {
    const w = want[index.get(f.key)];
    console.log([(f.pts - from).toFixed(4), (f.dts - from).toFixed(4), f.dur.toFixed(4), f.shown ? "shown" : "hidden", w ? "ffmpeg #" + index.get(f.key) + " " + w.time.toFixed(4) + " " + w.length.toFixed(4) : "-"].join("  "));
  }
}

function bad(f) {
  return Boolean(f.failed || f.lost || f.extra || f.early || f.late || f.length || f.holes || f.overlaps || f.removed || f.undecoded || f.backwards ||
    Math.abs(f.shortMs) > 0.5);
}

async function main() {
  const args = process.argv.slice(2);
  const option = function (name) {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const only = option("--recipe");
  const scripts = option("--scripts");
  const verbose = args.includes("--verbose");
  const context = pageContext(scripts);
  const feed = vm.runInContext("(" + FEED.toString() + ")", context);
  const totals = {};
  for (const recipe of RECIPES) {
    if (recipe.source || (only && !recipe.name.includes(only))) continue;
    const file = recipeFile(recipe);
    const whole = fs.readFileSync(file);
    if (args.includes("--pieces")) {
      const digest = await vm.runInContext("(" + (async function (bytes) {
        const plan = await videoSourcePlan(new Blob([bytes]));
        const out = [plan.start, plan.end, plan.hidden, plan.lead];
        for await (const piece of plan.pieces()) {
          const data = piece.init ? piece.bytes : await piece.load();
          out.push([piece.start, piece.end, piece.decodeStart, piece.decodeEnd, piece.keyStart, Array.from(data).join(",")].join("/"));
        }
        return out.join("|");
      }).toString() + ")", context)(whole);
      console.log(recipe.name + " " + crypto.createHash("sha256").update(digest).digest("hex").slice(0, 16));
      continue;
    }
    let cuts = [{ at: whole.length, what: "whole" }].concat(cutsOf(file, whole));
    // `--at N`: only the cut at byte N, with the checked round's pictures.
    const at = option("--at");
    if (at !== undefined) cuts = [{ at: Number(at) || whole.length, what: "asked", dump: true }];
    const sum = totals[recipe.name] = {
      cuts: 0, bad: 0, failed: 0, lost: 0, extra: 0, early: 0, late: 0, length: 0, holes: 0, holeMs: 0, overlaps: 0, removed: 0, undecoded: 0, short: 0, wholeBad: false
    };
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-cut-"));
    for (const cut of cuts) {
      const bytes = whole.subarray(0, cut.at);
      const cutFile = path.join(folder, "cut.mp4");
      fs.writeFileSync(cutFile, bytes);
      let faults;
      let want = null;
      try {
        want = wanted(cutFile, bytes);
        const fed = await feed(bytes, ROUNDS);
        faults = judge(fed, want);
        if (cut.dump) dump(fed, want);
      } catch (error) {
        faults = { failed: String(error && error.message || error), notes: [], shortMs: 0 };
      }
      // A cut that holds no picture whole has nothing to show.
      if (want && !want.length) {
        sum.empty = (sum.empty || 0) + 1;
        continue;
      }
      sum.cuts++;
      if (bad(faults)) {
        sum.bad++;
        if (cut.what === "whole") sum.wholeBad = true;
        if (faults.failed) sum.failed++;
        for (const key of ["lost", "extra", "early", "late", "length", "holes", "overlaps", "removed", "undecoded"]) if (faults[key]) sum[key]++;
        if (faults.shortMs > 0.5) sum.short++;
        sum.holeMs = Math.max(sum.holeMs, faults.holeMs || 0);
        if (verbose) {
          console.log(recipe.name + " cut at " + cut.at + " of " + whole.length + " (" + cut.what + "): " + (faults.failed || "") + " " +
            JSON.stringify(Object.fromEntries(Object.entries(faults).filter(function (e) { return e[0] !== "notes" && e[1]; }))) + " " + faults.notes.join("; "));
        }
      }
    }
    fs.rmSync(folder, { recursive: true, force: true });
    console.log(recipe.name + ": " + JSON.stringify(sum));
  }
  if (!args.includes("--pieces")) {
    const all = Object.values(totals).reduce(function (a, s) { a.cuts += s.cuts; a.bad += s.bad; return a; }, { cuts: 0, bad: 0 });
    console.log("all: " + all.bad + " of " + all.cuts + " cuts with a fault");
  }
}

main().catch(function (error) {
  console.error(error);
  process.exit(1);
});
