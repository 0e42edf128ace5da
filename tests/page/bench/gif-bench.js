// Benchmark of animated GIF backgrounds in headless Chromium (not a test): a
// GIF of 1500 frames of 480 x 270 (partial rectangles that move and change
// size, kept, cleared or restored, and a full frame every 100 frames), read
// by the page's own decoder and by the engine's image decoder. Prints for
// each:
//   - the load: parsing and checking every frame, as loadGif does;
//   - the milliseconds per shown frame, stepping forward one frame at a time,
//     and for the worst jump: from the last frame back to the middle, which
//     the own decoder composes again from frame 0;
//   - the bytes the own decoder holds (file, picture, saved area, work canvas
//     and its code tables);
//   - the page's JS heap (after garbage collection) and the memory of the
//     renderer and GPU processes, before the load, after it, after stepping
//     through every frame and after closing.
// bench/webkit-gif.py measures the own decoder in WebKitGTK with the same GIF
// and the same steps (`benchGif`, `installGifBench`).
//
//     cd tests/page && node bench/gif-bench.js [loads] [jumps]
"use strict";

const fs = require("node:fs");
const { launch, openPage } = require("../support/harness");
const { writeGif } = require("../support/gif-writer");
const { median, percentile } = require("./stats");

const LOADS = Number(process.argv[2]) || 3;
const JUMPS = Number(process.argv[3]) || 5;
const WIDTH = 480;
const HEIGHT = 270;
const FRAMES = 1500;

// The bench GIF: a 256-colour ramp, each frame a pattern that moves with the
// frame number with one pixel in eight noise, so that it compresses about as
// well as a real clip. Same bytes on every run.
function benchGif() {
  let seed = 1;
  const random = function () {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed;
  };
  const palette = [];
  for (let i = 0; i < 256; i++) palette.push([i, (i * 3) & 255, 255 - i]);
  const frames = [];
  for (let k = 0; k < FRAMES; k++) {
    const full = k % 100 === 0;
    const w = full ? WIDTH : 120 + (k * 37) % 121;
    const h = full ? HEIGHT : 70 + (k * 23) % 66;
    const x = full ? 0 : (k * 13) % (WIDTH - w);
    const y = full ? 0 : (k * 7) % (HEIGHT - h);
    const pixels = new Uint8Array(w * h);
    for (let py = 0; py < h; py++) {
      for (let px = 0; px < w; px++) {
        pixels[py * w + px] = (random() & 7) === 0 ? random() & 255 : (((px + x + k * 3) >> 2) ^ ((py + y) >> 1)) & 255;
      }
    }
    frames.push({ x: x, y: y, w: w, h: h, pixels: pixels, delay: 4, disposal: full ? 1 : k % 11 === 0 ? 3 : k % 7 === 0 ? 2 : 1 });
  }
  return writeGif({ width: WIDTH, height: HEIGHT, palette: palette, frames: frames });
}

// Runs in the page (Chromium or WebKitGTK): stops the live loop and sets up
// window.__gifBench, whose steps the drivers call one by one, measuring
// memory in between.
function installGifBench() {
  window.__KorvanelFrameGate.schedule = function () { return 0; };
  const bench = {};
  window.__gifBench = bench;
  // The file as the page reads it from a chosen file.
  bench.prepare = function (base64) {
    const binary = atob(base64);
    bench.bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bench.bytes[i] = binary.charCodeAt(i);
    return bench.bytes.length;
  };
  // Opens the GIF `loads` times (each a new source; the last one stays) and
  // checks every frame, as loadGif does; the canvas is sized as loadGif sizes it.
  bench.load = async function (engine, loads) {
    const times = [];
    for (let i = 0; i < loads; i++) {
      if (bench.source) bench.source.close();
      bench.source = null;
      const start = performance.now();
      const source = engine ? await gifEngineSource(bench.bytes) : gifOwnSource(bench.bytes);
      const measured = await source.measure();
      times.push(performance.now() - start);
      bench.source = source;
      bench.measured = measured;
    }
    const m = bench.measured;
    const scale = Math.min(1, PICTURE_SIDE / m.width, PICTURE_SIDE / m.height);
    bench.canvas = document.createElement("canvas");
    bench.canvas.width = Math.max(1, Math.round(m.width * scale));
    bench.canvas.height = Math.max(1, Math.round(m.height * scale));
    bench.ctx = bench.canvas.getContext("2d");
    bench.saved = 0;
    return { times: times, count: bench.source.count, size: [m.width, m.height], seconds: m.seconds.reduce(function (a, b) { return a + b; }, 0) };
  };
  const draw = function (index) {
    return bench.source.draw(index, bench.ctx, bench.canvas.width, bench.canvas.height);
  };
  // Each drawn frame goes into the background texture, as the page does.
  const upload = function () {
    uploadSource(bench.canvas, bench.canvas.width, bench.canvas.height);
  };
  // Every frame in order, once, timing its drawing and its upload apart;
  // notes the largest area a restoring frame saved.
  bench.forward = async function () {
    const draws = [];
    const uploads = [];
    await draw(0);
    upload();
    for (let i = 1; i < bench.source.count; i++) {
      const start = performance.now();
      await draw(i);
      const drawn = performance.now();
      upload();
      uploads.push(performance.now() - drawn);
      draws.push(drawn - start);
      const reader = bench.source.reader;
      if (reader && reader.saved) bench.saved = Math.max(bench.saved, reader.saved.length);
    }
    return { draws: draws, uploads: uploads };
  };
  // From the last frame back to the middle, `jumps` times.
  bench.jump = async function (jumps) {
    const times = [];
    const last = bench.source.count - 1;
    const middle = Math.floor(bench.source.count / 2);
    for (let i = 0; i < jumps; i++) {
      await draw(last);
      upload();
      const start = performance.now();
      await draw(middle);
      times.push(performance.now() - start);
      upload();
    }
    return times;
  };
  // What the own decoder holds, in bytes; null for the engine's.
  bench.held = function () {
    const reader = bench.source.reader;
    if (!reader) return null;
    return {
      file: reader.bytes.length,
      picture: reader.picture ? reader.picture.data.length : 0,
      saved: bench.saved,
      work: reader.work ? reader.work.width * reader.work.height * 4 : 0,
      tables: gifPrefix.byteLength + gifSuffix.byteLength + gifFirst.byteLength + gifStack.byteLength
    };
  };
  // The same canvas steps without a decoder: one unchanging picture put and
  // uploaded `count` times, to tell the canvas's own memory from the decoder's.
  bench.canvasAlone = function (width, height, count) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const picture = new ImageData(canvas.width, canvas.height);
    const ctx = canvas.getContext("2d");
    for (let i = 0; i < count; i++) {
      ctx.putImageData(picture, 0, 0);
      uploadSource(canvas, canvas.width, canvas.height);
    }
    canvas.width = canvas.height = 0;
  };
  bench.close = function () {
    bench.source.close();
    bench.source = null;
    bench.canvas.width = bench.canvas.height = 0;
  };
}

function kib(bytes) {
  return (bytes / 1024).toFixed(0) + " KiB";
}

// The clock counts in coarse steps: the mean of many steps is the finer figure.
function timing(list) {
  const mean = list.reduce(function (a, b) { return a + b; }, 0) / list.length;
  return "mean " + mean.toFixed(2) + " ms, median " + median(list).toFixed(2) + " ms, p95 " + percentile(list, 0.95).toFixed(2) + " ms, max " +
    Math.max.apply(null, list).toFixed(2) + " ms";
}

async function heapMB(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const usage = await cdp.send("Runtime.getHeapUsage");
  return (usage.usedSize + (usage.backingStorageSize || 0) + (usage.embedderHeapUsedSize || 0)) / 1048576;
}

// Resident memory (MB) of the browser's renderer processes and of its GPU
// process (where a 2D canvas draws when it is accelerated).
async function processMB(browserCdp) {
  const info = await browserCdp.send("SystemInfo.getProcessInfo");
  const total = { renderer: 0, GPU: 0 };
  for (const p of info.processInfo) {
    if (!(p.type in total)) continue;
    try {
      const status = fs.readFileSync("/proc/" + p.id + "/status", "utf8");
      const line = status.split("\n").find(function (l) { return l.startsWith("VmRSS:"); });
      total[p.type] += Number(line.split(/\s+/)[1]) / 1024;
    } catch (error) {
      // A process that ended meanwhile holds nothing.
    }
  }
  return total;
}

async function measurePath(browser, base64, engine) {
  const session = await openPage(browser, { clock: false });
  try {
    const cdp = await session.context.newCDPSession(session.page);
    const browserCdp = await browser.newBrowserCDPSession();
    await session.evaluate(installGifBench);
    await session.evaluate(function (data) { return window.__gifBench.prepare(data); }, base64);
    const memory = [];
    const note = async function (when) {
      memory.push([when, await heapMB(cdp), await processMB(browserCdp)]);
    };
    await note("before the load");
    const load = await session.evaluate(function (args) { return window.__gifBench.load(args[0], args[1]); }, [engine, LOADS]);
    await note("after the load");
    const forward = await session.evaluate(function () { return window.__gifBench.forward(); });
    await note("after every frame");
    const jump = await session.evaluate(function (jumps) { return window.__gifBench.jump(jumps); }, JUMPS);
    const held = await session.evaluate(function () { return window.__gifBench.held(); });
    await session.evaluate(function () { window.__gifBench.close(); });
    await note("after closing");
    await browserCdp.detach();
    return { load: load, forward: forward, jump: jump, held: held, memory: memory };
  } finally {
    await session.close({ discard: true });
  }
}

// The canvas steps alone, in a page of their own: their memory is in the
// decoders' figures too.
async function measureCanvasAlone(browser) {
  const session = await openPage(browser, { clock: false });
  try {
    const browserCdp = await browser.newBrowserCDPSession();
    await session.evaluate(installGifBench);
    const before = await processMB(browserCdp);
    await session.evaluate(function (args) { window.__gifBench.canvasAlone(args[0], args[1], args[2]); }, [WIDTH, HEIGHT, FRAMES]);
    const after = await processMB(browserCdp);
    await browserCdp.detach();
    console.log("canvas alone (" + FRAMES + " times one unchanging " + WIDTH + " x " + HEIGHT + " picture put and uploaded, no decoder): renderer processes +" +
      (after.renderer - before.renderer).toFixed(0) + " MB, GPU process +" + (after.GPU - before.GPU).toFixed(0) + " MB");
  } finally {
    await session.close({ discard: true });
  }
}

function print(name, result) {
  const load = result.load;
  console.log(name + ": " + load.count + " frames of " + load.size.join(" x ") + ", " + load.seconds.toFixed(1) + " s a loop");
  console.log("  load (parse and check every frame): median " + median(load.times).toFixed(0) + " ms over " + load.times.length +
    " loads (" + load.times.map(function (t) { return t.toFixed(0); }).join(", ") + ")");
  console.log("  next frame: " + timing(result.forward.draws) + " over " + result.forward.draws.length + " steps");
  console.log("    its upload into the texture: " + timing(result.forward.uploads));
  console.log("  last frame back to the middle: " + timing(result.jump) + " over " + result.jump.length + " jumps");
  if (result.held) {
    const h = result.held;
    console.log("  held by the decoder: " + kib(h.file + h.picture + h.saved + h.work + h.tables) + " = file " + kib(h.file) +
      " + picture " + kib(h.picture) + " + largest saved area " + kib(h.saved) + " + work canvas " + kib(h.work) +
      " + code tables " + kib(h.tables));
  }
  const first = result.memory[0];
  const change = function (now, then) {
    return now.toFixed(0) + " MB (" + (now >= then ? "+" : "") + (now - then).toFixed(0) + ")";
  };
  console.log("  JS heap, renderer processes, GPU process:");
  for (const m of result.memory) {
    console.log("    " + m[0] + ": " + m[1].toFixed(1) + " MB, " + change(m[2].renderer, first[2].renderer) + ", " + change(m[2].GPU, first[2].GPU));
  }
}

async function main() {
  const start = Date.now();
  const bytes = benchGif();
  console.log("GIF: " + FRAMES + " frames of " + WIDTH + " x " + HEIGHT + ", " + (bytes.length / 1048576).toFixed(2) + " MB, written in " +
    (Date.now() - start) + " ms");
  const base64 = bytes.toString("base64");
  const browser = await launch({ asBrowser: true });
  try {
    await measureCanvasAlone(browser);
    print("page's own decoder", await measurePath(browser, base64, false));
    print("engine's image decoder", await measurePath(browser, base64, true));
  } finally {
    await browser.close();
  }
}

if (require.main === module) {
  main().catch(function (error) {
    console.error(error);
    process.exit(1);
  });
}

module.exports = { benchGif, installGifBench, FRAMES };
