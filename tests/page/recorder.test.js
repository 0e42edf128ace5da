// The recording: what Record sends, what exportReady starts, the capture
// clock that stamps every logged frame, the stop rules, the hold while a
// media upload runs and the frame log's limit.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch } = require("./support/harness");
const { hostObject } = require("./support/frames");
const { openExportPage, runUntil, beginRecording, stopAndCapture, idle, IDLE_AFTER_EXPORT, statusText } = require("./support/export");

let browser;
let session;
before(async function () {
  browser = await launch();
  session = await openExportPage(browser, { hooks: "mediaUploadBusy = function () { return window.__uploadBusy === true; };" });
});
after(async function () {
  await session.close();
  await browser.close();
});

// Leaves whatever export the last test started and returns to rest.
async function backToRest() {
  await session.evaluate(function () {
    if (recording || rendering) finishUi("");
    window.__uploadBusy = false;
  });
  await session.emit("host", hostObject());
  await session.clearCommands();
}

function logTimes() {
  return session.evaluate(function () { return recLog.map(function (entry) { return entry.t; }); });
}

describe("Record", function () {
  // format, resolution, frame rate, audio offset → beginExport
  const cases = [
    ["1280,720", "720", "30", "-250", { width: 1280, height: 720, fps: 30, syncMs: -250 }],
    ["720,1280", "1080", "60", "0", { width: 1080, height: 1920, fps: 60, syncMs: 0 }],
    ["1080,1080", "720", "60", "1500", { width: 720, height: 720, fps: 60, syncMs: 1500 }],
    ["1280,720", "1080", "60", "", { width: 1920, height: 1080, fps: 60, syncMs: 0 }]
  ];
  for (const [format, resolution, fps, offset, expected] of cases) {
    it("asks for an export of " + format + " at " + resolution + "p, " + fps + " fps, " + (offset || "no") + " ms", async function () {
      await backToRest();
      await session.evaluate(function (values) {
        for (const id of Object.keys(values)) document.getElementById(id).value = values[id];
        document.getElementById("record").click();
      }, { format: format, exportRes: resolution, recordFps: fps, syncMs: offset });
      assert.deepEqual(await session.commands(), [Object.assign({ type: "beginExport" }, expected)]);
    });
  }

  it("starts the recording on exportReady: controls locked, acknowledgements forgotten, capture started", async function () {
    await backToRest();
    const before = await session.evaluate(function () {
      sendAck("mediaChunk", { slot: "bg", data: "" });
      return sequence;
    });
    assert.ok(before > 0);
    await session.clearCommands();
    await session.emit("exportReady", { fps: 25 });
    const state = await session.evaluate(function () {
      return [recording, renderFps, sequence, acks.size, document.getElementById("format").disabled,
        document.getElementById("record").disabled, document.getElementById("previewKick").disabled,
        document.getElementById("stop").disabled];
    });
    assert.deepEqual(state, [true, 60, 0, 0, true, true, true, false]);
    assert.deepEqual(await session.commands(), [{ type: "captureStarted" }]);
    // Record is ignored while recording.
    await session.evaluate(function () { document.getElementById("record").disabled = false; document.getElementById("record").click(); });
    assert.deepEqual(await session.commands("beginExport"), []);
  });

  it("takes 30 fps from exportReady", async function () {
    await backToRest();
    await session.emit("exportReady", { fps: 30 });
    assert.equal(await session.evaluate(function () { return renderFps; }), 30);
  });
});

describe("capture clock", function () {
  it("ignores reports from before exportReady, then stamps frames with the captured audio time", async function () {
    await backToRest();
    // The previous export's final count is still in the last report.
    await session.emit("host", hostObject({ playing: true, captureSamples: 480000, captureRate: 48000 }));
    await session.emit("exportReady", { fps: 30 });
    await session.run(200);
    assert.deepEqual(await logTimes(), [], "nothing is logged on the previous export's count");
    await session.emit("host", hostObject({ playing: true, captureSamples: 0, captureRate: 48000 }));
    await session.run(100);
    assert.deepEqual(await logTimes(), [], "nothing is logged before audio was captured");

    // Reports every 33 ms of page time; frames in between are interpolated.
    for (let k = 1; k <= 6; k++) {
      await session.emit("host", hostObject({ playing: true, captureSamples: 1600 * k, captureRate: 48000 }));
      await session.run(33);
    }
    const times = await logTimes();
    assert.ok(times.length >= 10, times.length + " frames logged");
    assert.ok(times[0] >= 1600 / 48000 && times[0] <= 1600 / 48000 + 0.034, "first time " + times[0]);
    assert.ok(times[times.length - 1] <= 6 * 1600 / 48000 + 0.034, "last time " + times[times.length - 1]);
    for (let i = 1; i < times.length; i++) assert.ok(times[i] > times[i - 1], "strictly increasing at " + i);

    // A stalled report: interpolation stops 0.1 s after it, later frames step by 0.0001 s.
    await session.run(400);
    const stalled = (await logTimes()).slice(times.length - 1);
    const base = 6 * 1600 / 48000;
    const steps = stalled.slice(1).map(function (t, i) { return t - stalled[i]; });
    assert.ok(steps.slice(-10).every(function (step) { return Math.abs(step - 0.0001) < 1e-9; }), "steps " + steps.slice(-10).join(", "));
    assert.ok(stalled.every(function (t) { return t <= base + 0.1 + 0.0001 * stalled.length + 1e-9; }));
    assert.equal(await session.evaluate(function () { return [recSource, recLastT === recLog[recLog.length - 1].t].join(); }), "audio,true");
  });
});

describe("stop rules", function () {
  // how the recording ends (null: it does not), and in which state
  const cases = [
    ["Stop ends a recording", "click", "recording", true],
    ["the transport stopping ends a recording", "transport", "recording", true],
    ["a lost graphics context ends a recording", "context", "recording", true],
    ["the transport stopping does nothing while idle", "transport", "idle", false],
    ["the transport stopping does nothing while the render waits for the capture", "transport", "stopping", false]
  ];
  for (const [name, how, state, stops] of cases) {
    it(name, async function () {
      await backToRest();
      await session.emit("host", hostObject({ playing: true }));
      if (state !== "idle") await session.emit("exportReady", { fps: 30 });
      await session.emit("host", hostObject({ playing: true, captureSamples: 4800, captureRate: 48000 }));
      await session.run(100);
      if (state === "stopping") await session.evaluate(function () { document.getElementById("stop").click(); });
      await session.clearCommands();
      const logged = (await logTimes()).length;
      if (how === "click") await session.evaluate(function () { document.getElementById("stop").click(); });
      if (how === "transport") await session.emit("host", hostObject({ playing: false, captureSamples: 4800, captureRate: 48000 }));
      if (how === "context") {
        await session.evaluate(function () {
          document.getElementById("gl").dispatchEvent(new Event("webglcontextlost", { cancelable: true }));
        });
      }
      await session.run(100);
      const after = await session.evaluate(function () {
        return [recording, stopping, rendering, renderCancel, document.getElementById("stop").disabled, recLog.length];
      });
      if (stops) {
        assert.deepEqual(await session.commands(), [{ type: "stopCapture" }], "one stop, one stopCapture");
        assert.deepEqual(after, [false, true, true, false, false, logged], "no frame is logged after the stop");
        if (how !== "context") assert.equal(await statusText(session), "Recording stopped — preparing the video render …");
      } else {
        assert.deepEqual(await session.commands("stopCapture"), []);
        assert.equal(after[3], false, "no cancel");
        assert.equal(after[0], false);
      }
    });
  }
});

describe("media uploads", function () {
  it("keep Record from starting an export while one runs", async function () {
    await backToRest();
    await session.evaluate(function () { window.__uploadBusy = true; });
    await session.emit("host", hostObject());
    assert.equal(await session.evaluate(function () { return document.getElementById("record").disabled; }), true);
    // An upload that starts between two reports finds Record still enabled.
    await session.evaluate(function () {
      document.getElementById("record").disabled = false;
      document.getElementById("record").click();
    });
    assert.deepEqual(await session.commands("beginExport"), []);
    assert.equal(await statusText(session), "A media upload is still running. Record again once it has finished.");
    await session.evaluate(function () { window.__uploadBusy = false; });
    await session.emit("host", hostObject());
    assert.equal(await session.evaluate(function () { return document.getElementById("record").disabled; }), false);
  });

  it("give up an export prepared while one runs, keeping the upload's acknowledgements", async function () {
    await backToRest();
    await session.evaluate(function () {
      window.__uploadBusy = true;
      sendAck("mediaChunk", { slot: "bg", data: "" });
    });
    const pending = await session.evaluate(function () { return [sequence, acks.size]; });
    await session.emit("exportReady", { fps: 60 });
    const text = "Export cancelled: a media upload was still running. Record again once it has finished.";
    assert.deepEqual(await session.commands("cancelExport"), [{ type: "cancelExport", message: text }]);
    assert.deepEqual(await session.commands("captureStarted"), []);
    assert.equal(await statusText(session), text);
    assert.deepEqual(await session.evaluate(function () { return [sequence, acks.size, recording]; }), pending.concat([false]));
  });
});

describe("frame log limit", function () {
  it("stops the recording when full, says so and renders what was logged", async function () {
    await backToRest();
    await session.evaluate(function () { REC_LOG_CAP = 5; });
    try {
      await beginRecording(session, {}, 30);
      await session.emit("host", hostObject({ playing: true, captureSamples: 4800, captureRate: 48000 }));
      await session.run(300);
      const note = "The recording reached its limit of one hour of frames and was stopped; the recorded part is rendered.";
      assert.deepEqual(await session.commands("stopCapture"), [{ type: "stopCapture" }]);
      assert.deepEqual(await session.evaluate(function () { return [recLog.length, recording, rendering]; }), [5, false, true]);
      assert.equal(await statusText(session), note);
      await session.evaluate(function () {
        window.__statuses = [];
        const status = document.getElementById("status");
        new MutationObserver(function () { window.__statuses.push(status.textContent); }).observe(status, { childList: true });
      });
      await session.emit("captureDone", { ok: true, seconds: 0.1, message: "" });
      await runUntil(session, function () { return !rendering; }, "the render to end");
      const statuses = await session.evaluate(function () { return window.__statuses; });
      assert.ok(statuses.some(function (text) { return text.startsWith("Rendering video") && text.endsWith(note); }), statuses.join("\n"));
      assert.match(statuses[statuses.length - 1], /^Rendered \d frames at 30 fps — creating the MP4 …$/);
      assert.deepEqual(await idle(session), IDLE_AFTER_EXPORT);
    } finally {
      await session.evaluate(function () { REC_LOG_CAP = 216000; });
    }
  });
});
