// Benchmark of the page in headless Chromium (not a test): the assembled
// page's size, the time from navigation to uiReady, and the cost of one
// `host` event, which writes all 316 parameter values into the controls.
//
//     cd tests/page && node bench/page-bench.js [loads] [events]
"use strict";

const fs = require("node:fs");
const { launch, openPage, defaultParameters, readCatalogue, PAGE_FILE } = require("../support/harness");
const { median, percentile } = require("./stats");

const LOADS = Number(process.argv[2]) || 10;
const EVENTS = Number(process.argv[3]) || 300;

// A host object as the editor sends it, with every parameter at `values`.
function hostObject(values) {
  return {
    playing: true, bpm: 124, bpmKnown: true, ppq: 17.5, ppqKnown: true, seconds: 8.4, standalone: false,
    version: "1.0.0", versionStatus: 0, versionLatest: "", kickSerial: 12, kickEpoch: 0, kickLevelDb: -18.2, kickContrast: 1.4,
    parameters: values, sub: 0.4, kick: 0.3, high: 0.1, spectrum: new Array(48).fill(0.25),
    exportBusy: false, exportMessage: "", captureSamples: 0, captureRate: 48000, exportQueued: 0, ffmpeg: true
  };
}

// Values that differ from the defaults for every parameter that has room.
function changedParameters() {
  const values = {};
  for (const row of readCatalogue()) {
    if (row.kind === "float") values[row.id] = row.default + row.step <= row.max ? row.default + row.step : row.default - row.step;
    else if (row.kind === "bool") values[row.id] = !row.default;
    else values[row.id] = row.choices.find(function (c) { return c[0] !== row.default; })[0];
  }
  return values;
}

async function main() {
  const bytes = fs.statSync(PAGE_FILE).size;
  console.log("page: " + PAGE_FILE);
  console.log("page size: " + bytes + " bytes");

  const browser = await launch({ asBrowser: true });
  try {
    const loads = [];
    for (let i = 0; i < LOADS; i++) {
      const session = await openPage(browser, { clock: false });
      loads.push(await session.evaluate(function () {
        const entry = performance.getEntriesByType("navigation")[0];
        return { uiReady: window.__korvanelBridge.firstCommandAt, afterResponse: window.__korvanelBridge.firstCommandAt - entry.responseEnd, load: entry.loadEventEnd };
      }));
      // Every load in a new tab and process, as the editor opens the page.
      await session.close({ discard: true });
    }
    console.log("navigation to uiReady: median " + median(loads.map(function (l) { return l.uiReady; })).toFixed(1) + " ms, max " +
      Math.max.apply(null, loads.map(function (l) { return l.uiReady; })).toFixed(1) + " ms over " + LOADS + " loads" +
      " (of which after the document arrived: median " + median(loads.map(function (l) { return l.afterResponse; })).toFixed(1) +
      " ms; load event: median " + median(loads.map(function (l) { return l.load; })).toFixed(1) + " ms)");

    const session = await openPage(browser, { clock: false });
    await session.emit("restore", { settings: {}, media: {} });
    const payloads = [JSON.stringify(hostObject(defaultParameters())), JSON.stringify(hostObject(changedParameters()))];
    const timings = await session.evaluate(function (args) {
      const payloads = args[0];
      const count = args[1];
      const measure = function (pick) {
        const times = [];
        const begin = performance.now();
        for (let i = 0; i < count; i++) {
          const json = payloads[pick(i)];
          const start = performance.now();
          window.__korvanelBridge.emit("host", json);
          times.push(performance.now() - start);
        }
        return { times: times, mean: (performance.now() - begin) / count };
      };
      measure(function (i) { return i % 2; });
      return {
        changing: measure(function (i) { return i % 2; }),
        steady: measure(function () { return 1; })
      };
    }, [payloads, EVENTS]);
    await session.close();
    for (const name of ["changing", "steady"]) {
      const t = timings[name].times;
      console.log("host event, all 316 values " + (name === "changing" ? "changing every event" : "unchanged") + ": mean " +
        timings[name].mean.toFixed(3) + " ms, median " + median(t).toFixed(3) + " ms, p95 " + percentile(t, 0.95).toFixed(3) +
        " ms over " + t.length + " events");
    }
  } finally {
    await browser.close();
  }
}

main().catch(function (error) {
  console.error(error);
  process.exit(1);
});
