// The offline render of an export: frame and segment counts, chunks of whole
// images with their segment ends, one acknowledged send at a time, the
// encoder queue's back-pressure, cancelling inside every wait, the capture's
// failures, and the page back at rest afterwards.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch } = require("./support/harness");
const { hostObject } = require("./support/frames");
const {
  openExportPage, exporterState, fakeEncoder, runUntil, beginRecording, setLog, stopAndCapture, idle,
  IDLE_AFTER_EXPORT, statusText
} = require("./support/export");
const { installRenderPlayers, RENDER_PLAYER_HOOKS } = require("./support/render-player");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

// Background media, loaded while window.__mediaLoaded is set, with a
// preparation and seeks the test controls.
var MEDIA_HOOKS = [
  "backgroundMediaLoaded = function () { return window.__mediaLoaded === true; };",
  "mediaPrepareRender = function () { window.__prepared++; return window.__prepares ? Promise.resolve() : new Promise(function () {}); };",
  "mediaSeek = function () { window.__seeks++; return new Promise(function () {}); };",
  "window.__prepared = 0; window.__seeks = 0; window.__prepares = true;"
].join("\n");

function openRenderer(acks, encoder, hooks) {
  return openExportPage(browser, { acks: acks, encoder: encoder, hooks: hooks });
}

// Records a log ending at `lastT`, stops, and lets the editor report `seconds`
// of captured audio.
async function renderExport(session, options) {
  await session.clearCommands();
  await beginRecording(session, options.controls, options.fps);
  await setLog(session, options.times || [0, options.lastT], options.changes);
  await stopAndCapture(session, { seconds: options.seconds });
}

function notRendering() {
  return !rendering;
}

// Segment ends and chunks by segment, checked for order and byte sums.
function segmentsOf(sent) {
  const segments = [];
  let chunks = [];
  sent.forEach(function (entry, k) {
    assert.equal(entry.seq, k, "sends are numbered from 0 in the order they are sent");
    if (entry.type === "videoChunk") {
      chunks.push(entry);
      return;
    }
    assert.ok(chunks.every(function (chunk) { return chunk.seg === entry.seg; }), "a segment's chunks carry its number");
    assert.equal(entry.bytes, chunks.reduce(function (sum, chunk) { return sum + chunk.bytes; }, 0),
      "segment " + entry.seg + " announces the bytes of its chunks");
    segments.push({ seg: entry.seg, frames: entry.frames, chunks: chunks.map(function (chunk) { return chunk.bytes; }) });
    chunks = [];
  });
  assert.deepEqual(chunks, [], "every chunk belongs to an ended segment");
  return segments;
}

describe("frame and segment counts", function () {
  // captured seconds, last logged time, fps, frames, frames per segment, language
  const cases = [
    [10.0, 10.0, 60, 600, [300, 300], "en"],
    [10.0, 9.98, 30, 300, [300], "en"],
    [10.0, 10.2, 30, 306, [300, 6], "en"],
    [10.0, 10.2, 60, 612, [300, 300, 12], "de"]
  ];
  let session;
  before(async function () { session = await openRenderer("auto"); });
  after(async function () { await session.close(); });

  for (const [seconds, lastT, fps, frames, perSegment, language] of cases) {
    it(seconds + " s captured, last frame at " + lastT + " s, " + fps + " fps: " + frames + " frames in " +
      perSegment.length + " segments (" + language + ")", async function () {
      // The language as the user picks it; the attribute too, for a page
      // without the translation layer.
      await session.evaluate(function (lang) {
        const select = document.getElementById("language");
        select.value = lang;
        select.dispatchEvent(new Event("change", { bubbles: true }));
        document.documentElement.setAttribute("lang", lang);
        window.__exporter.sent = [];
      }, language);
      await renderExport(session, { fps: fps, seconds: seconds, lastT: lastT });
      await runUntil(session, notRendering, "the render to end");
      const state = await exporterState(session);
      assert.deepEqual(segmentsOf(state.sent).map(function (s) { return s.frames; }), perSegment);
      assert.deepEqual(await session.commands("finishExport"), [{ type: "finishExport", segments: perSegment.length, frames: frames }]);
      assert.deepEqual(await session.commands("cancelExport"), []);
      assert.equal(await statusText(session), language === "de"
        ? "Es wurden " + frames + " Bilder mit " + fps + " fps gerendert — MP4 wird erstellt …"
        : "Rendered " + frames + " frames at " + fps + " fps — creating the MP4 …");
      assert.deepEqual(await session.evaluate(function () { return [window.__encoded, window.__encodedAs]; }),
        [frames, ["image/jpeg", 0.92, 1280, 720]]);
      assert.deepEqual(await idle(session), IDLE_AFTER_EXPORT);
      await session.evaluate(function () { window.__encoded = 0; });
      await session.emit("host", hostObject());
    });
  }
});

describe("chunks", function () {
  it("hold whole images of one segment, at least 1,500,000 bytes but the last of a segment, one send at a time", async function () {
    const session = await openRenderer("timer", { sizeOf: "i < 300 ? 200000 + (i % 4) * 150000 : 100000" });
    // 10.1667 s at 30 fps: 305 frames, the second segment 5 small ones.
    await renderExport(session, { fps: 30, seconds: 10, lastT: 10.1667 });
    const statuses = [];
    await runUntil(session, function () {
      window.__statuses = window.__statuses || new Set();
      window.__statuses.add(document.getElementById("status").textContent);
      return !rendering;
    }, "the render to end");
    const state = await exporterState(session);
    assert.equal(state.mostUnanswered, 1, "each send waits for the previous one's acknowledgement");
    const sizes = [];
    for (let i = 0; i < 305; i++) sizes.push(i < 300 ? 200000 + (i % 4) * 150000 : 100000);
    const segments = segmentsOf(state.sent);
    assert.deepEqual(segments.map(function (s) { return s.frames; }), [300, 5]);
    assert.deepEqual(segments[1].chunks, [500000], "the last 5 small images go as one chunk");
    let image = 0;
    for (const segment of segments) {
      segment.chunks.forEach(function (bytes, k) {
        let sum = 0;
        let last = 0;
        while (sum < bytes) {
          last = sizes[image++];
          sum += last;
        }
        assert.equal(sum, bytes, "chunk " + k + " of segment " + segment.seg + " ends at an image boundary");
        if (k < segment.chunks.length - 1) assert.ok(bytes >= 1500000 && bytes - last < 1500000, "chunk size " + bytes);
      });
    }
    assert.equal(image, 305);
    assert.ok(state.sent.filter(function (e) { return e.type === "videoChunk"; })
      .every(function (e) { return e.head.join() === "255,216,255"; }), "chunks start with a JPEG image");
    for (const text of await session.evaluate(function () { return Array.from(window.__statuses); })) statuses.push(text);
    const progress = statuses.filter(function (text) { return text.startsWith("Rendering video"); });
    assert.ok(progress.length > 0);
    for (const text of progress) {
      assert.match(text, /^Rendering video 720p · 30 fps — frame (\d+) \/ 305 \((\d+)%\) · \d+\.\d fps · about \d+ min left\. Keep the window open\.$/);
      const [, done, percent] = text.match(/frame (\d+) \/ 305 \((\d+)%\)/);
      assert.ok((Number(done) - 1) % 10 === 0 || Number(done) === 305, "progress at every tenth frame and the last: " + done);
      assert.equal(Number(percent), Math.floor(Number(done) * 100 / 305));
    }
    await session.close();
  });
});

describe("back-pressure", function () {
  it("holds the next segment while the native side has 3 encodes queued", async function () {
    const session = await openRenderer("auto", {
      onEncode: "if (i === 150) window.__korvanelBridge.emit('host', JSON.stringify(Object.assign({}, host, { exportQueued: 3 })));"
    });
    await renderExport(session, { fps: 60, seconds: 10, lastT: 10 });
    await runUntil(session, function () { return window.__encoded === 300; }, "segment 0 to be drawn");
    await session.run(2000);
    assert.equal(await session.evaluate(function () { return [window.__encoded, rendering].join(); }), "300,true",
      "no frame of segment 1 is drawn while 3 encodes are queued");
    await session.emit("host", hostObject({ exportQueued: 2 }));
    await runUntil(session, notRendering, "the render to end");
    assert.deepEqual(segmentsOf((await exporterState(session)).sent).map(function (s) { return s.frames; }), [300, 300]);
    assert.deepEqual(await session.commands("finishExport"), [{ type: "finishExport", segments: 2, frames: 600 }]);
    await session.close();
  });
});

describe("cancel", function () {
  // Where the render waits when the user presses Stop (or the graphics
  // context is lost); each must notice within about 100 ms.
  const cases = [
    ["between frames", "auto", { onEncode: "if (i === 40) document.getElementById('stop').click();" }, null],
    ["by a lost graphics context", "auto",
      { onEncode: "if (i === 40) document.getElementById('gl').dispatchEvent(new Event('webglcontextlost', { cancelable: true }));" }, null],
    ["while a send waits for its acknowledgement", "never", { sizeOf: "600000" }, "window.__exporter.sent.length === 1 && window.__encoded >= 14"],
    ["while an encode never finishes", "auto", { hang: "i === 7" }, "window.__encoded >= 13"],
    ["while the encoder queue is full", "auto", {}, "window.__encoded === 0", { exportQueued: 3 }],
    ["while a background video seek never ends", "auto", {}, "window.__seeks === 1", null, true],
    ["while the background video is being prepared", "auto", {}, "window.__prepared === 1", null, true]
  ];
  let session;
  before(async function () { session = await openRenderer("auto", {}, MEDIA_HOOKS); });
  after(async function () { await session.close(); });

  for (const [name, acks, encoder, waiting, hostChanges, withMedia] of cases) {
    it(name, async function () {
      await fakeEncoder(session, encoder);
      await session.evaluate(function (args) {
        window.__exporter.mode = args[0];
        window.__exporter.sent = [];
        window.__mediaLoaded = args[1];
        window.__prepares = args[2];
        window.__prepared = 0;
        window.__seeks = 0;
      }, [acks, Boolean(withMedia), !name.includes("prepared")]);
      await session.clearCommands();
      await beginRecording(session, {}, 30);
      await setLog(session, [0, 10], [{ mTime: 0.5 }, { mTime: 10.5 }]);
      if (hostChanges) await session.emit("host", hostObject(hostChanges));
      await stopAndCapture(session, { seconds: 10 });
      if (waiting) {
        await runUntil(session, new Function("return " + waiting + ";"), "the render to wait " + name);
        const encoded = await session.evaluate(function () { return window.__encoded; });
        await session.evaluate(function () { document.getElementById("stop").click(); });
        await session.run(100);
        assert.equal(await session.evaluate(function () { return window.__encoded; }), encoded, "no frame after the cancel");
      } else {
        await runUntil(session, notRendering, "the render to stop");
        assert.ok(await session.evaluate(function () { return window.__encoded; }) <= 40 + 6);
      }
      assert.equal(await session.evaluate(function () { return rendering; }), false, "cancelled within 100 ms");
      assert.equal(await statusText(session), "Export cancelled.");
      assert.deepEqual(await session.commands("cancelExport"), [{ type: "cancelExport", message: "Export cancelled." }]);
      assert.deepEqual(await session.commands("finishExport"), []);
      assert.deepEqual(await idle(session), IDLE_AFTER_EXPORT);
      // Nothing of the cancelled render is sent later.
      const sent = (await exporterState(session)).sent.length;
      await session.run(500);
      assert.equal((await exporterState(session)).sent.length, sent);
      await session.emit("host", hostObject());
    });
  }
});

// A background video whose player breaks for good while the render runs
// (a copy from its object URL that breaks again each time it is made
// anew): the frames from there on keep its last right picture, and the
// status line says so after the render's words and after the exporter's
// of the same export, in the page's language; the next export starts
// without it.
describe("a background video broken for good", function () {
  const cases = [
    ["en", "Rendered 90 frames at 30 fps — creating the MP4 …", "Saved: /tmp/x.mp4",
      "The background video stopped giving pictures at frame 31: from there on the export shows its last right picture."],
    ["de", "Es wurden 90 Bilder mit 30 fps gerendert — MP4 wird erstellt …", "Gespeichert: /tmp/x.mp4",
      "Das Hintergrundvideo hat ab Bild 31 keine Bilder mehr geliefert: ab dort zeigt der Export sein letztes richtiges Bild."]
  ];
  let session;
  before(async function () {
    session = await openRenderer("auto", { onEncode: "window.__pictures.push(window.__stand.texture);" }, RENDER_PLAYER_HOOKS);
    await session.evaluate(installRenderPlayers);
  });
  after(async function () { await session.close(); });

  for (const [language, rendered, saved, note] of cases) {
    it("says so after the render's and the exporter's words (" + language + ")", async function () {
      await session.evaluate(function (lang) {
        const select = document.getElementById("language");
        select.value = lang;
        select.dispatchEvent(new Event("change", { bubbles: true }));
        window.__pictures = [];
        window.__stand.record("url", [{}, { breakAtSeek: 2 }, { breakAtSeek: 1 }]);
      }, language);
      await session.clearCommands();
      await beginRecording(session, {}, 30);
      // Pictures 3, 7 and 12 (0.04 s each), a second apart.
      await setLog(session, [0, 1, 2], [{ mTime: 0.12 }, { mTime: 0.28 }, { mTime: 0.48 }]);
      await stopAndCapture(session, { seconds: 3 });
      await runUntil(session, notRendering, "the render to end");
      const pictures = await session.evaluate(function () { return window.__pictures; });
      assert.deepEqual(pictures, new Array(90).fill(3), "every frame keeps the last right picture");
      assert.deepEqual(await session.commands("finishExport"), [{ type: "finishExport", segments: 1, frames: 90 }]);
      assert.equal(await statusText(session), rendered + " " + note);
      await session.emit("host", hostObject({ exportMessage: "Saved: /tmp/x.mp4" }));
      await session.run(20);
      assert.equal(await statusText(session), saved + " " + note);
      // The next export's messages stand alone.
      await beginRecording(session, {}, 30);
      await session.emit("host", hostObject({ exportMessage: "Saved: /tmp/y.mp4" }));
      await session.run(20);
      assert.equal(await statusText(session), saved.replace("x.mp4", "y.mp4"));
      await stopAndCapture(session, { ok: false, message: "Recording discarded." });
      await runUntil(session, notRendering, "the page to return to rest");
      await session.emit("host", hostObject());
    });
  }
});

describe("failures", function () {
  let session;
  before(async function () { session = await openRenderer("auto"); });
  after(async function () { await session.close(); });

  it("a rejected send ends the render with its message", async function () {
    await session.evaluate(function () { window.__exporter.mode = "never"; });
    await renderExport(session, { fps: 30, seconds: 3, lastT: 3 });
    await runUntil(session, function () { return window.__exporter.sent.length === 1; }, "the first send");
    await session.emit("chunkAck", { seq: 0, ok: false, message: "Writing frames failed (disk full?). | Temp: /tmp/x" });
    await runUntil(session, notRendering, "the render to stop");
    const text = "Export failed: Writing frames failed (disk full?). | Temp: /tmp/x";
    assert.equal(await statusText(session), text);
    assert.deepEqual(await session.commands("cancelExport"), [{ type: "cancelExport", message: text }]);
    assert.deepEqual(await idle(session), IDLE_AFTER_EXPORT);
    await session.evaluate(function () { window.__exporter.mode = "auto"; });
  });

  // captureDone payload, frames logged, status text, cancelExport sent
  const noFrames = "No frames were captured. Keep the plugin window open and visible while recording.";
  const cases = [
    ["a discarded recording", { ok: false, seconds: 0, message: "Recording discarded: audio/write dropout or no DAW audio." }, 30,
      "Recording discarded: audio/write dropout or no DAW audio.", false],
    ["a failure without a message", { ok: false, seconds: 0, message: "" }, 30, "Recording failed", false],
    ["a single logged frame", { ok: true, seconds: 2 }, 1, "Export failed: " + noFrames, true],
    ["no logged frame", { ok: true, seconds: 2 }, 0, "Export failed: " + noFrames, true]
  ];
  for (const [name, done, logged, text, cancels] of cases) {
    it(name, async function () {
      await session.clearCommands();
      await beginRecording(session, {}, 30);
      await setLog(session, [0.1, 0.2, 0.3].slice(0, logged > 1 ? 3 : logged));
      await stopAndCapture(session, done);
      await runUntil(session, notRendering, "the page to return to rest");
      assert.equal(await statusText(session), text);
      assert.deepEqual(await session.commands("cancelExport"), cancels ? [{ type: "cancelExport", message: text }] : []);
      assert.deepEqual(await session.commands("finishExport"), []);
      assert.deepEqual(await idle(session), IDLE_AFTER_EXPORT);
    });
  }

  it("a second captureDone while the render runs starts no second render", async function () {
    await session.evaluate(function () { window.__encoded = 0; });
    await renderExport(session, { fps: 30, seconds: 2, lastT: 2 });
    await session.emit("captureDone", { ok: true, seconds: 2, message: "" });
    await runUntil(session, notRendering, "the render to end");
    assert.deepEqual(await session.commands("finishExport"), [{ type: "finishExport", segments: 1, frames: 60 }]);
    assert.equal(await session.evaluate(function () { return window.__encoded; }), 60);
    await session.emit("host", hostObject());
  });

  it("a stop that the editor never confirms gives the export up after a bounded wait", async function () {
    await session.clearCommands();
    await beginRecording(session, {}, 30);
    await setLog(session, [0.1, 0.2]);
    await session.evaluate(function () { document.getElementById("stop").click(); });
    await session.jump(29000);
    assert.equal(await session.evaluate(function () { return rendering; }), true, "still waiting within 29 s");
    await session.run(1500);
    const text = "Export failed: the plugin did not confirm the end of the recording.";
    assert.equal(await statusText(session), text);
    assert.deepEqual(await session.commands("cancelExport"), [{ type: "cancelExport", message: text }]);
    assert.deepEqual(await idle(session), IDLE_AFTER_EXPORT);
    // A late answer changes nothing.
    await session.emit("captureDone", { ok: true, seconds: 1, message: "" });
    await session.run(100);
    assert.deepEqual(await session.commands("finishExport"), []);
    assert.deepEqual(await idle(session), IDLE_AFTER_EXPORT);
  });
});
