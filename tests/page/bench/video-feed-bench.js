// Benchmark of preparing large background videos for a MediaSource, as the
// editor's web view on Linux gets them (not a test): a VP9 WebM with Opus
// sound and an HEVC MP4 with AAC sound, about 100 MB each (ten seconds of
// 640 x 360 noise encoded once and repeated without encoding again). For
// each, `videoSourcePlan` reads what it needs of the file's head and checks
// it (an MP4's box headers and movie header, a WebM's header and its first
// clusters), then every piece of the rewritten stream is made, its bytes
// read from the file slice by slice (and dropped), without handing it to a
// MediaSource. Prints the milliseconds of the plan, of the first media
// piece and of all pieces, the pieces' count and sizes, and the renderer's
// resident memory before (after garbage collection), at its peak (the
// kernel's high-water mark, reset before each run) and after; and, for
// comparison, the same for reading the whole file at once, which the
// readers no longer do. Chromium's own MediaSource takes no HEVC: the page
// is told that it does.
// bench/webkit-video-feed.py measures the same in WebKitGTK (`benchClips`,
// `installVideoFeedBench`).
//
//     cd tests/page && node bench/video-feed-bench.js [runs]
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { launch, openPage } = require("../support/harness");
const { median } = require("./stats");

const RUNS = Number(process.argv[2]) || 3;
const TARGET_BYTES = 100 * 1000 * 1000;
const SOURCE = ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30,noise=alls=40:allf=t", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "10"];
const CLIPS = [
  { name: "vp9-opus.webm", type: "video/webm", args: ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "8M", "-c:a", "libopus"], tag: [] },
  { name: "hevc-aac.mp4", type: "video/mp4", args: ["-c:v", "libx265", "-preset", "ultrafast", "-b:v", "8M", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error", "-c:a", "aac"], tag: ["-tag:v", "hvc1"] }
];

function ffmpeg(args) {
  const run = spawnSync("ffmpeg", ["-loglevel", "error", "-y"].concat(args), { encoding: "utf8" });
  if (run.status !== 0) throw new Error("ffmpeg failed: " + run.stderr);
}

// Writes the bench clips into `folder`: [{ name, type, file, size }].
function benchClips(folder) {
  return CLIPS.map(function (clip) {
    const once = path.join(folder, "once-" + clip.name);
    const file = path.join(folder, clip.name);
    ffmpeg(SOURCE.concat(clip.args, clip.tag, ["-shortest", once]));
    const times = Math.ceil(TARGET_BYTES / fs.statSync(once).size);
    ffmpeg(["-stream_loop", String(times - 1), "-i", once, "-c", "copy"].concat(clip.tag, [file]));
    fs.rmSync(once);
    return { name: clip.name, type: clip.type, file: file, size: fs.statSync(file).size };
  });
}

// Runs in the page (Chromium or WebKitGTK): stops the live loop and sets up
// window.__videoFeedBench, whose steps the drivers call one by one.
function installVideoFeedBench() {
  window.__KorvanelFrameGate.schedule = function () { return 0; };
  const bench = {};
  window.__videoFeedBench = bench;
  // WebKitGTK gets its file from a URL the driver serves.
  bench.fetch = async function (url, name, type) {
    bench.file = new File([await (await fetch(url)).blob()], name, { type: type });
    return bench.file.size;
  };
  // Chromium's file comes from a file input, as a chosen file does.
  bench.chosen = function (input) {
    bench.file = document.getElementById(input).files[0];
    return bench.file.size;
  };
  // What reading the whole file at once costs, for comparison: the
  // pieces read as much, a slice at a time.
  bench.read = async function () {
    const start = performance.now();
    const bytes = new Uint8Array(await bench.file.arrayBuffer());
    return { ms: performance.now() - start, bytes: bytes.length };
  };
  bench.prepare = async function () {
    // Every slice the readers take of the file, counted and timed, so
    // that what reading costs shows apart from what rewriting costs.
    const reads = { count: 0, bytes: 0, ms: 0 };
    const pageReadSlice = readSlice;
    readSlice = async function (file, from, to) {
      const since = performance.now();
      const bytes = await pageReadSlice(file, from, to);
      reads.count++;
      reads.bytes += bytes.length;
      reads.ms += performance.now() - since;
      return bytes;
    };
    try {
      const start = performance.now();
      const plan = await videoSourcePlan(bench.file);
      const planned = performance.now();
      if (!plan) return { refused: true };
      const sizes = [];
      let firstMs = null;
      // As the feed takes them: a WebM piece comes with its bytes, an MP4
      // piece reads its samples when it is loaded.
      for await (const piece of plan.pieces()) {
        const bytes = piece.bytes || await piece.load();
        sizes.push(bytes.length);
        if (!piece.init && firstMs === null) firstMs = performance.now() - planned;
      }
      return {
        type: plan.type, planMs: planned - start, firstMs: firstMs, piecesMs: performance.now() - planned, pieces: sizes.length,
        bytes: sizes.reduce(function (a, b) { return a + b; }, 0), largest: Math.max.apply(null, sizes),
        reads: reads.count, readBytes: reads.bytes, readMs: reads.ms
      };
    } finally {
      readSlice = pageReadSlice;
    }
  };
}

// The renderer processes' ids; the page's renderer is the one whose memory
// grows by the file.
async function rendererIds(browserCdp) {
  const info = await browserCdp.send("SystemInfo.getProcessInfo");
  return info.processInfo.filter(function (p) { return p.type === "renderer"; }).map(function (p) { return p.id; });
}

// Resident memory and its high-water mark (MB) of a process.
function memoryOf(pid) {
  const status = fs.readFileSync("/proc/" + pid + "/status", "utf8");
  const field = function (name) { return Number(status.split("\n").find(function (l) { return l.startsWith(name + ":"); }).split(/\s+/)[1]) / 1024; };
  return { rss: field("VmRSS"), peak: field("VmHWM") };
}

// Starts a new high-water mark at the present resident memory.
function resetPeak(pid) {
  fs.writeFileSync("/proc/" + pid + "/clear_refs", "5");
}

async function measureClip(browser, clip) {
  const session = await openPage(browser, { clock: false });
  try {
    const browserCdp = await browser.newBrowserCDPSession();
    const cdp = await session.context.newCDPSession(session.page);
    await session.evaluate(installVideoFeedBench);
    await session.evaluate(function () {
      const input = document.createElement("input");
      input.type = "file";
      input.id = "benchVideo";
      document.body.appendChild(input);
      const takes = MediaSource.isTypeSupported;
      MediaSource.isTypeSupported = function (type) { return /codecs="(hvc1|hev1)\./.test(type) || takes.call(MediaSource, type); };
    });
    await session.page.setInputFiles("#benchVideo", clip.file);
    await session.evaluate(function () { return window.__videoFeedBench.chosen("benchVideo"); });
    // Runs `step` in the page with the renderer's memory around it; each
    // starts without what the one before left to collect.
    const measured = async function (step) {
      await cdp.send("HeapProfiler.collectGarbage");
      const pids = await rendererIds(browserCdp);
      const before = pids.map(memoryOf);
      pids.forEach(resetPeak);
      const result = await session.evaluate(step);
      const after = pids.map(memoryOf);
      // The page's renderer: the one that grew most.
      let grown = 0;
      for (let k = 1; k < pids.length; k++) if (after[k].peak - before[k].rss > after[grown].peak - before[grown].rss) grown = k;
      return Object.assign(result, { before: before[grown].rss, peak: after[grown].peak, after: after[grown].rss });
    };
    const reads = [];
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      reads.push(await measured(function () { return window.__videoFeedBench.read(); }));
      runs.push(await measured(function () { return window.__videoFeedBench.prepare(); }));
    }
    await browserCdp.detach();
    return { reads: reads, runs: runs };
  } finally {
    await session.close({ discard: true });
  }
}

function mb(bytes) {
  return (bytes / 1048576).toFixed(1) + " MiB";
}

function memoryText(r) {
  return r.before.toFixed(0) + " MB before, peak " + r.peak.toFixed(0) + " MB (+" + (r.peak - r.before).toFixed(0) + "), " + r.after.toFixed(0) + " MB after";
}

function printRuns(name, size, measured) {
  const runs = measured.runs;
  const first = runs[0];
  if (first.refused) {
    console.log(name + ": no plan (the MediaSource takes none of its type)");
    return;
  }
  const total = runs.map(function (r) { return r.planMs + r.piecesMs; });
  console.log(name + " (" + mb(size) + "): " + first.type + ", " + first.pieces + " pieces, " + mb(first.bytes) + " in all, the largest " +
    mb(first.largest));
  console.log("  plan (read and check the head): median " + median(runs.map(function (r) { return r.planMs; })).toFixed(0) + " ms; the first media piece " +
    "after it: median " + median(runs.map(function (r) { return r.firstMs; })).toFixed(0) + " ms; every piece: median " +
    median(runs.map(function (r) { return r.piecesMs; })).toFixed(0) + " ms; together: median " + median(total).toFixed(0) + " ms (" +
    total.map(function (t) { return t.toFixed(0); }).join(", ") + ")");
  console.log("  the file read in " + first.reads + " slices, " + mb(first.readBytes) + " in all, waited on for median " +
    median(runs.map(function (r) { return r.readMs; })).toFixed(0) + " ms of it");
  console.log("  memory: " + runs.map(memoryText).join("; "));
  console.log("  reading the whole file at once: median " + median(measured.reads.map(function (r) { return r.ms; })).toFixed(0) + " ms; memory: " +
    measured.reads.map(memoryText).join("; "));
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-video-bench-"));
  try {
    const start = Date.now();
    const clips = benchClips(folder);
    console.log("clips written in " + ((Date.now() - start) / 1000).toFixed(0) + " s; " + RUNS + " runs each in Chromium (the renderer's memory)");
    const browser = await launch({ asBrowser: true });
    try {
      for (const clip of clips) printRuns(clip.name, clip.size, await measureClip(browser, clip));
    } finally {
      await browser.close();
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

if (require.main === module) {
  main().catch(function (error) {
    console.error(error);
    process.exit(1);
  });
}

module.exports = { benchClips, installVideoFeedBench };
