// Benchmark of the export's offline render in headless Chromium (not a
// test). With the picture really drawn (software WebGL) and a stand-in for
// the native side that acknowledges every send at once (render-measure.js),
// it prints:
//   - the render rate at 720p and 1080p, and the share of the render's wall
//     time spent drawing, JPEG encoding and sending;
//   - the wall time of a 60 s export at 720p and 30 fps against 60 s of audio
//     (left out with "quick");
//   - the memory the frame log takes per minute of recording at 60 frames a
//     second, and the page's memory during a 1080p render, every 50 frames.
//
//     cd tests/page && node bench/render-bench.js [seconds per render] [quick]
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { launch, openPage } = require("../support/harness");

const SECONDS = Number(process.argv[2]) || 5;
const QUICK = process.argv.includes("quick");
const MEASURE = fs.readFileSync(path.join(__dirname, "render-measure.js"), "utf8");

async function heapMB(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const usage = await cdp.send("Runtime.getHeapUsage");
  return (usage.usedSize + (usage.backingStorageSize || 0) + (usage.embedderHeapUsedSize || 0)) / 1048576;
}

function report(resolution, result, units) {
  const wall = result.wall;
  const frames = result.frames;
  const sendMs = units.sendMsPerMB * result.chunkBytes / 1e6;
  console.log(resolution + "p: " + frames + " frames in " + (wall / 1000).toFixed(1) + " s = " + (frames * 1000 / wall).toFixed(2) + " frames/s");
  console.log("  drawing " + (result.draw / frames).toFixed(1) + " ms/frame = " + (100 * result.draw / wall).toFixed(0) + "% of the wall time");
  console.log("  JPEG encoding " + units.encodeMs.toFixed(1) + " ms/image alone, " + (units.imageBytes / 1024).toFixed(0) + " KiB = " +
    (100 * units.encodeMs * frames / wall).toFixed(0) + "% of the wall time if none overlapped");
  console.log("  sending " + units.sendMsPerMB.toFixed(1) + " ms/MB alone, " + result.chunks + " chunks of " +
    (result.chunkBytes / Math.max(1, result.chunks) / 1e6).toFixed(2) + " MB = " + (100 * sendMs / wall).toFixed(0) + "% of the wall time");
}

async function main() {
  const browser = await launch({ asBrowser: true });
  try {
    const session = await openPage(browser, {
      clock: false, draw: true,
      transform: function (page) { return page.replace("// ---- script/finish.js ----", MEASURE + "\n// ---- script/finish.js ----"); }
    });
    const cdp = await session.context.newCDPSession(session.page);
    await session.evaluate(function () { __benchNative(); });
    await session.page.waitForFunction(function () { return clock > 0.1; });

    const before = await heapMB(cdp);
    await session.evaluate(function () { __benchLog(60); });
    const after = await heapMB(cdp);
    console.log("frame log: " + (after - before).toFixed(1) + " MB per minute at 60 frames a second");
    await session.evaluate(function () { recLog = []; });

    for (const resolution of [720, 1080]) {
      const samples = [];
      if (resolution === 1080) {
        await session.page.exposeFunction("__benchMemory", async function (frame) { samples.push([frame, await heapMB(cdp)]); });
        await session.evaluate(function () {
          __bench.onFrame = function (frame) { if (frame % 50 === 1) window.__benchMemory(frame); };
        });
      }
      const result = await session.evaluate(function (args) { return __benchRender(args[0], 30, args[1]); }, [resolution, SECONDS]);
      if (result.error) throw new Error(result.error);
      const units = await session.evaluate(function (res) { return __benchUnits(res); }, resolution);
      report(resolution, result, units);
      if (samples.length) console.log("  page memory (frame: MB) " + samples.map(function (s) { return s[0] + ": " + s[1].toFixed(1); }).join(", "));
      await session.evaluate(function () { __bench.onFrame = null; });
    }

    if (!QUICK) {
      const result = await session.evaluate(function () { return __benchRender(720, 30, 60); });
      console.log("60 s export at 720p30: " + result.frames + " frames rendered in " + (result.wall / 1000).toFixed(0) + " s = " +
        (result.wall / 60000).toFixed(2) + " x the audio length");
    }
    await session.close({ discard: true });
  } finally {
    await browser.close();
  }
}

main().catch(function (error) {
  console.error(error);
  process.exit(1);
});
