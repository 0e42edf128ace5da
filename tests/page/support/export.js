// Helpers for the recorder and renderer tests: a stand-in for the native
// exporter's end of the transfer (acknowledging chunks and segment ends the
// way the editor does, and remembering what arrived), a stand-in JPEG
// encoder with chosen image sizes, and the steps of an export as a user and
// the editor take them.
"use strict";

const { openPage } = require("./harness");
const { hostObject } = require("./frames");

// Installs the stand-in exporter. `acks`: "auto" (answered at once), "timer"
// (answered 1 ms of page time later) or "never". Chunks are remembered by
// their decoded size and first bytes, not by their data.
function installExporter(session, acks) {
  return session.evaluate(function (mode) {
    const backend = window.__JUCE__.backend;
    const exporter = { mode: mode, sent: [], unanswered: 0, mostUnanswered: 0 };
    window.__exporter = exporter;
    const emit = backend.emitEvent;
    const answer = function (seq) {
      exporter.unanswered--;
      window.__korvanelBridge.emit("chunkAck", JSON.stringify({ seq: seq, ok: true, message: "" }));
    };
    backend.emitEvent = function (eventId, object) {
      if (eventId !== "command" || (object.type !== "videoChunk" && object.type !== "segmentEnd")) {
        return emit.call(backend, eventId, object);
      }
      const entry = { type: object.type, seq: object.seq, seg: object.seg };
      if (object.type === "videoChunk") {
        const data = object.data;
        entry.bytes = data.length / 4 * 3 - (data.endsWith("==") ? 2 : data.endsWith("=") ? 1 : 0);
        entry.head = Array.from(atob(data.slice(0, 4))).map(function (c) { return c.charCodeAt(0); });
      } else {
        entry.frames = object.frames;
        entry.bytes = object.bytes;
      }
      exporter.sent.push(entry);
      exporter.unanswered++;
      exporter.mostUnanswered = Math.max(exporter.mostUnanswered, exporter.unanswered);
      if (exporter.mode === "auto") Promise.resolve().then(function () { answer(object.seq); });
      else if (exporter.mode === "timer") setTimeout(function () { answer(object.seq); }, 1);
      return undefined;
    };
  }, acks || "auto");
}

function exporterState(session) {
  return session.evaluate(function () { return window.__exporter; });
}

// Replaces the JPEG encoder: image i gets the size `sizeOf` (an expression
// of i) and starts like a JPEG file; `onEncode` (statements using i) runs
// when image i is asked for; `hang` (an expression of i) keeps image i from
// ever finishing.
function fakeEncoder(session, options) {
  return session.evaluate(function (opts) {
    const sizeOf = new Function("i", "return " + (opts.sizeOf || "1000") + ";");
    const onEncode = new Function("i", opts.onEncode || "");
    const hang = new Function("i", "return " + (opts.hang || "false") + ";");
    window.__encoded = 0;
    HTMLCanvasElement.prototype.toBlob = function (callback, type, quality) {
      const i = window.__encoded++;
      window.__encodedAs = [type, quality, this.width, this.height];
      onEncode(i);
      if (hang(i)) return;
      const bytes = new Uint8Array(sizeOf(i));
      bytes.set([0xff, 0xd8, 0xff]);
      Promise.resolve().then(function () { callback(new Blob([bytes], { type: type })); });
    };
  }, options || {});
}

// Runs page time in small steps until `predicate` (run in the page) holds;
// the deadline is real time, sized for a loaded two-core machine.
async function runUntil(session, predicate, what, timeoutMs) {
  const deadline = Date.now() + (timeoutMs || 120000);
  for (;;) {
    if (await session.evaluate(predicate)) return;
    if (Date.now() > deadline) throw new Error("gave up waiting for " + what);
    await session.run(10);
  }
}

// Sets the export controls and presses Record; the editor answers with
// exportReady. Returns the beginExport commands sent.
async function beginRecording(session, controls, fps) {
  await session.emit("host", hostObject());
  await session.evaluate(function (values) {
    for (const id of Object.keys(values)) document.getElementById(id).value = String(values[id]);
    document.getElementById("record").click();
  }, Object.assign({ format: "1280,720", exportRes: "720", recordFps: String(fps || 60), syncMs: "0" }, controls || {}));
  const begun = await session.commands("beginExport");
  await session.emit("exportReady", { fps: fps || 60 });
  return begun;
}

// Replaces the frame log with entries at `times`, each the record of one live
// frame state with the positions in `changes[k]` (by name) changed.
function setLog(session, times, changes) {
  return session.evaluate(function (args) {
    const template = packState(window.__liveState);
    recLog = args[0].map(function (t, k) {
      const d = new Float64Array(template);
      const changed = (args[1] && args[1][k]) || {};
      for (const name of Object.keys(changed)) d[RI[name]] = changed[name];
      return { t: t, d: d };
    });
    recLastT = args[0].length ? args[0][args[0].length - 1] : -1;
  }, [times, changes || null]);
}

// Opens the page with test code placed at the end of start-up, where it
// reaches the page's own names (a replacement made there is the one the
// page calls). The code keeps the live loop's latest frame state as
// window.__liveState; `hooks` adds more. Then installs the stand-in exporter
// (`acks`) and encoder (`encoder`) and restores the page.
async function openExportPage(browser, options) {
  const opts = options || {};
  const session = await openPage(browser, {
    transform: function (page) {
      const marker = "// ---- script/finish.js ----";
      if (!page.includes(marker)) throw new Error("the page has no finish marker");
      return page.replace(marker, [
        "var __liveDraw = drawScene;",
        "drawScene = function (S, dt, light) { if (!rendering) window.__liveState = S; return __liveDraw(S, dt, light); };",
        opts.hooks || "", marker].join("\n"));
    }
  });
  await session.emit("restore", { media: {} });
  await session.run(40);
  await installExporter(session, opts.acks);
  await fakeEncoder(session, opts.encoder);
  return session;
}

// Presses Stop; the editor answers with captureDone.
async function stopAndCapture(session, done) {
  await session.evaluate(function () { document.getElementById("stop").click(); });
  await session.emit("captureDone", Object.assign({ ok: true, seconds: 1, message: "" }, done || {}));
}

function idle(session) {
  return session.evaluate(function () {
    return {
      recording: recording, rendering: rendering, stopping: stopping, log: recLog.length,
      size: [document.getElementById("gl").width, document.getElementById("gl").height,
        document.getElementById("output").width, document.getElementById("output").height],
      formatLocked: document.getElementById("format").disabled,
      record: document.getElementById("record").disabled,
      stop: document.getElementById("stop").disabled
    };
  });
}

// What the page shows and has sent once it is back at rest after an export.
var IDLE_AFTER_EXPORT = {
  recording: false, rendering: false, stopping: false, log: 0, size: [1280, 720, 1280, 720],
  formatLocked: false, record: true, stop: true
};

function statusText(session) {
  return session.evaluate(function () { return document.getElementById("status").textContent; });
}

module.exports = {
  openExportPage, installExporter, exporterState, fakeEncoder, runUntil, beginRecording, setLog, stopAndCapture, idle,
  IDLE_AFTER_EXPORT, statusText
};
