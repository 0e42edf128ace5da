// Benchmark of storing a background video in the native slot (not a test): a
// 160 MiB MP4 chosen in the page's file input, in headless Chromium with the
// native side simulated in node. Every command crosses to node (as it crosses
// the pipe to the editor), each chunk is decoded from base64 into the staged
// upload, and each acknowledged command is answered with chunkAck through the
// page's event bridge. Prints the time from the choice to the last
// acknowledged chunk and to the end of the upload, and the throughput.
//
//     cd tests/page && node bench/media-upload-bench.js [runs]
"use strict";

const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launch, openPage } = require("../support/harness");

const RUNS = Number(process.argv[2]) || 3;
const SIZE = 160 * 1024 * 1024;

// A short H.264 clip; the page pads it to SIZE with a trailing "free" box,
// which players skip.
function seedClip() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-bench-"));
  const file = path.join(folder, "seed.mp4");
  const run = spawnSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-t", "10",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", file], { encoding: "utf8" });
  if (run.status !== 0) throw new Error("ffmpeg failed: " + run.stderr);
  const bytes = fs.readFileSync(file);
  fs.rmSync(folder, { recursive: true, force: true });
  return bytes;
}

// In the page before its script: commands go to node instead of being kept,
// and the arrival of every chunkAck is timed.
function bridgeToNode() {
  const backend = window.__JUCE__.backend;
  window.__sentTimes = new Map();
  backend.emitEvent = function (eventId, object) {
    if (eventId !== "command") return;
    if ("seq" in object) window.__sentTimes.set(object.seq, performance.now());
    window.nativeCommand(object);
  };
  window.__ackTimes = new Map();
  backend.addEventListener("chunkAck", function (answer) { window.__ackTimes.set(answer.seq, performance.now()); });
}

async function run(browser, seed) {
  const native = { staged: null, at: 0, lastChunkSeq: -1, endSeq: -1, done: null, page: null };
  const finished = new Promise(function (resolve) { native.done = resolve; });
  const answer = function (seq) {
    return native.page.evaluate(function (args) { window.__korvanelBridge.emit("chunkAck", args); }, JSON.stringify({ seq: seq, ok: true, message: "" }));
  };
  const session = await openPage(browser, {
    clock: false,
    init: bridgeToNode,
    expose: {
      nativeCommand: function (command) {
        if (command.type === "mediaBegin") {
          native.staged = Buffer.alloc(command.size);
          native.at = 0;
        } else if (command.type === "mediaChunk") {
          native.at += Buffer.from(command.data, "base64").copy(native.staged, native.at);
          native.lastChunkSeq = command.seq;
        } else if (command.type === "mediaEnd") {
          native.endSeq = command.seq;
        } else if (command.type === "mediaLocate") {
          native.done();
        }
        if ("seq" in command) answer(command.seq);
      }
    }
  });
  native.page = session.page;
  await session.emit("restore", { settings: {}, media: {} });
  const startedAt = await session.evaluate(function (args) {
    const seed = Uint8Array.from(atob(args.seed), function (c) { return c.charCodeAt(0); });
    const box = new Uint8Array(8);
    new DataView(box.buffer).setUint32(0, args.size - seed.length);
    box.set([102, 114, 101, 101], 4);
    const file = new File([seed, box, new Uint8Array(args.size - seed.length - 8)], "big.mp4", { type: "video/mp4" });
    const transfer = new DataTransfer();
    transfer.items.add(file);
    const input = document.getElementById("image");
    input.files = transfer.files;
    const at = performance.now();
    input.dispatchEvent(new Event("change", { bubbles: true }));
    return at;
  }, { seed: seed.toString("base64"), size: SIZE });
  await finished;
  const times = await session.evaluate(function (seqs) {
    // Per chunk: its round trip (sent until acknowledged) and the page's own
    // time before the next send (reading the next slice as base64).
    const trips = [];
    const reads = [];
    for (let seq = 1; seq <= seqs[0]; seq++) {
      trips.push(window.__ackTimes.get(seq) - window.__sentTimes.get(seq));
      reads.push(window.__sentTimes.get(seq + 1) - window.__ackTimes.get(seq));
    }
    const median = function (list) { return list.sort(function (a, b) { return a - b; })[Math.floor(list.length / 2)]; };
    return [window.__ackTimes.get(seqs[0]), window.__ackTimes.get(seqs[1]), media && media.kind, median(trips), median(reads),
      window.__sentTimes.get(0) - seqs[2]];
  }, [native.lastChunkSeq, native.endSeq, startedAt]);
  await session.close();
  if (native.at !== SIZE) throw new Error("staged " + native.at + " bytes instead of " + SIZE);
  return { lastChunk: times[0] - startedAt, end: times[1] - startedAt, shown: times[2], trip: times[3], read: times[4], begin: times[5] };
}

(async function () {
  const seed = seedClip();
  const browser = await launch({ asBrowser: true });
  const results = [];
  try {
    for (let i = 0; i < RUNS; i++) {
      const result = await run(browser, seed);
      results.push(result);
      console.log("run " + (i + 1) + ": last chunk acknowledged after " + result.lastChunk.toFixed(0) + " ms, upload ended after " +
        result.end.toFixed(0) + " ms (background shown as " + result.shown + "); mediaBegin sent after " + result.begin.toFixed(0) +
        " ms; per chunk: round trip " + result.trip.toFixed(1) + " ms, next slice read " + result.read.toFixed(1) + " ms");
    }
  } finally {
    await browser.close();
  }
  const sorted = results.map(function (r) { return r.lastChunk; }).sort(function (a, b) { return a - b; });
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log("median time from the choice to the last acknowledged chunk: " + median.toFixed(0) + " ms (" +
    (SIZE / 1048576 / (median / 1000)).toFixed(1) + " MiB/s) for " + SIZE + " bytes in 320 chunks");
})().catch(function (error) {
  console.error(error);
  process.exit(1);
});
