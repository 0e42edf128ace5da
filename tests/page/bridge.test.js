// The page bridge: start-up, commands with their exact fields, acknowledged
// sends with the 60 s give-up, native events, error notices, the export
// sizes, the recording lock, the host listener and the browser preview.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

// Starts an acknowledged send in the page and records how its promise settles.
function startAck(session, name, type, fields) {
  return session.evaluate(function (args) {
    window.__settled = window.__settled || {};
    window.__settled[args[0]] = "pending";
    sendAck(args[1], args[2]).then(
      function (value) { window.__settled[args[0]] = { resolved: value }; },
      function (error) { window.__settled[args[0]] = { rejected: error.message }; });
  }, [name, type, fields]);
}

function settled(session) {
  return session.evaluate(function () { return window.__settled; });
}

describe("start-up", function () {
  it("announces the page once with uiReady and opens the frame gate", async function () {
    const session = await openPage(browser);
    assert.deepEqual(await session.commands(), [{ type: "uiReady" }]);
    const gate = await session.evaluate(function () {
      const g = window.__KorvanelFrameGate;
      window.__frames = 0;
      const id = g.schedule(function () { window.__frames++; });
      const granules = Object.assign({}, window.KorvanelGranules);
      granules.render = typeof granules.render === "function" ? granules.render === renderGranules : granules.render;
      return { ready: g.ready, pending: g.pending, id: typeof id, granules: granules };
    });
    await session.run(50);
    // The particle cloud's live renderer is installed once start-up has finished.
    assert.deepEqual(gate, { ready: true, pending: null, id: "number", granules: { blend: 0, spread: 0, velocity: 0, render: true } });
    assert.equal(await session.evaluate(function () { return window.__frames; }), 1);
    assert.deepEqual(session.errors, []);
    await session.close();
  });

  // A snippet placed at the end of start-up hands loop functions to the gate.
  const gateCases = [
    ["later calls replace earlier ones and the last runs once the gate opens",
      "gate.schedule(function () { window.__ran.push('a'); }); gate.schedule(function () { window.__ran.push('b'); });",
      ["b"], ""],
    ["a start-up that fails after handing over its loop still starts it",
      "gate.schedule(function () { window.__ran.push('loop'); }); throw new Error('late failure');",
      ["loop"], "Korvanel startup error: late failure"],
    ["a start-up that fails before handing over its loop never draws",
      "throw new Error('early failure'); gate.schedule(function () { window.__ran.push('loop'); });",
      [], "Korvanel startup error: early failure"]
  ];
  for (const [name, snippet, ran, status] of gateCases) {
    it("frame gate: " + name, async function () {
      const session = await openPage(browser, {
        transform: function (page) {
          const marker = "// ---- script/finish.js ----";
          assert.ok(page.includes(marker));
          return page.replace(marker, "window.__ran = []; (function (gate) { " + snippet +
            " })(window.__KorvanelFrameGate);\nwindow.__ready = window.__KorvanelFrameGate.ready;\n" + marker);
        }
      });
      assert.deepEqual(await session.evaluate(function () { return window.__ran; }), []);
      await session.run(50);
      const state = await session.evaluate(function () {
        const text = document.getElementById("status").textContent;
        return [window.__ran, window.__ready === true, window.__KorvanelFrameGate.ready, text.startsWith("Korvanel startup error") ? text : ""];
      });
      assert.deepEqual(state, [ran, false, true, status]);
      await session.close();
    });
  }

  it("shows a start-up failure with its message and still opens the gate", async function () {
    const session = await openPage(browser, {
      transform: function (page) { return page.replace('id="newPlan"', 'id="newPlanMissing"'); }
    });
    const state = await session.evaluate(function () {
      return [document.getElementById("status").textContent, window.__KorvanelFrameGate.ready, window.KorvanelGranules.render];
    });
    assert.deepEqual(state, ["Korvanel startup error: Missing element #newPlan", true, null]);
    await session.close();
  });

  it("runs as a browser preview without the native bridge", async function () {
    const session = await openPage(browser, { native: false, language: "de" });
    const state = await session.evaluate(function () {
      const before = document.getElementById("status").textContent;
      on("host", function () { throw new Error("never registered"); });
      const restored = uiRestored;
      send("uiReady");
      return [before, restored, native, document.getElementById("status").textContent];
    });
    assert.deepEqual(state, [
      "Browser-Vorschau ohne DAW-Verbindung. Im VST3 kommen Audio, BPM und Transport aus dem Host.",
      true, null,
      "Diese Datei ist die Plugin-Oberfläche. Für DAW-Audio bitte VST3 kompilieren und laden."]);
    assert.deepEqual(session.errors, []);
    await session.close();
  });
});

describe("commands", function () {
  let session;
  before(async function () { session = await openPage(browser); await session.emit("restore", { media: {} }); });
  after(async function () { await session.close(); });

  it("carry the type first and then the fields, and a field cannot replace the type", async function () {
    await session.clearCommands();
    const keys = await session.evaluate(function () {
      send("mediaChoose", { slot: "bg" });
      send("resetKickCounter");
      send("parameterSet", { type: "other", id: "drift", value: 1, gesture: true });
      return window.__korvanelBridge.commands.map(function (c) { return Object.keys(c.payload); });
    });
    assert.deepEqual(await session.commands(), [
      { type: "mediaChoose", slot: "bg" }, { type: "resetKickCounter" }, { type: "parameterSet", id: "drift", value: 1, gesture: true }]);
    assert.deepEqual(keys[2], ["type", "id", "value", "gesture"]);
  });

  const clicks = [
    ["ffmpeg", [{ type: "chooseFFmpeg" }]],
    ["chooseBg", [{ type: "mediaChoose", slot: "bg" }]],
    ["chooseLogo", [{ type: "mediaChoose", slot: "logo" }]],
    ["chooseModel", [{ type: "mediaChoose", slot: "model" }]],
    ["clearModel", [{ type: "mediaClear", slot: "model" }]],
    ["newPlan", "one state"],
    ["previewKick", []],
    ["previewAuto", []],
    ["stop", []]
  ];
  for (const [id, expected] of clicks) {
    it("sends what one click on " + id + " stands for, once", async function () {
      await session.evaluate(function (target) {
        const button = document.getElementById(target);
        button.disabled = false;
        window.__korvanelBridge.commands.length = 0;
        button.click();
      }, id);
      const sent = await session.commands();
      if (expected === "one state") {
        assert.deepEqual(sent.map(function (c) { return c.type; }), ["state"]);
        const seed = sent[0].data.planSeed;
        assert.ok(Number.isInteger(seed) && seed >= 0 && seed <= 4294967294 && seed !== 415271, String(seed));
      } else {
        assert.deepEqual(sent, expected);
      }
    });
  }

  it("refuses a second handler for the same click", async function () {
    const message = await session.evaluate(function () {
      try { wire("stop", "click", function () {}); return "accepted"; } catch (error) { return error.message; }
    });
    assert.equal(message, "The click of #stop is handled twice");
  });

  it("clears the model text in the page's language", async function () {
    const texts = await session.evaluate(function () {
      const out = [];
      for (const lang of ["de", "en"]) {
        document.documentElement.setAttribute("lang", lang);
        document.getElementById("modelInfo").textContent = "Model loaded: x";
        document.getElementById("clearModel").click();
        out.push(document.getElementById("modelInfo").textContent);
      }
      return out;
    });
    assert.deepEqual(texts, ["Kein Modell geladen.", "No model loaded."]);
  });
});

describe("acknowledged sends", function () {
  let session;
  before(async function () { session = await openPage(browser); });
  after(async function () { await session.close(); });

  it("number the sends and settle each by its own chunkAck", async function () {
    await session.clearCommands();
    await startAck(session, "a", "mediaBegin", { slot: "bg", mime: "image/png", name: "a.png", size: 3 });
    await startAck(session, "b", "mediaChunk", { slot: "bg", data: "AAAA" });
    await startAck(session, "c", "mediaEnd", { slot: "bg" });
    await startAck(session, "d", "segmentEnd", { seg: 0, frames: 300, bytes: 10 });
    const sent = await session.commands();
    assert.deepEqual(sent.map(function (c) { return [c.type, c.seq]; }), [["mediaBegin", 0], ["mediaChunk", 1], ["mediaEnd", 2], ["segmentEnd", 3]]);
    assert.deepEqual(Object.keys(sent[0]), ["type", "seq", "slot", "mime", "name", "size"]);
    await session.emit("chunkAck", { seq: 2, ok: false, message: "" });
    await session.emit("chunkAck", { seq: 0, ok: true, message: "" });
    await session.emit("chunkAck", { seq: 1, ok: false, message: "Upload too large" });
    await session.emit("chunkAck", { seq: 99, ok: true, message: "" });
    await session.emit("chunkAck", { seq: 0, ok: false, message: "late" });
    assert.deepEqual(await settled(session), {
      a: { resolved: { seq: 0, ok: true, message: "" } },
      b: { rejected: "Upload too large" },
      c: { rejected: "Native Videodaten wurden abgewiesen" },
      d: "pending"
    });
    assert.equal(await session.evaluate(function () { return acks.size; }), 1);
  });

  it("give up after 60 s and ignore an answer that comes later", async function () {
    await session.evaluate(function () { resetAcks(); });
    await startAck(session, "slow", "videoChunk", { seg: 0, data: "AA==" });
    await session.jump(59990);
    assert.equal((await settled(session)).slow, "pending");
    await session.run(20);
    assert.deepEqual((await settled(session)).slow, { rejected: "Videoübertragung Timeout" });
    await session.emit("chunkAck", { seq: 0, ok: true, message: "" });
    assert.deepEqual((await settled(session)).slow, { rejected: "Videoübertragung Timeout" });
    assert.equal(await session.evaluate(function () { return acks.size; }), 0);
  });

  // After a reset the numbering starts at 0 again, so an old timer must not
  // remove the entry of a newer send that reuses its number.
  const resets = [
    ["resetAcks()", function () { resetAcks(); }],
    ["emptying the table by hand", function () { acks.clear(); sequence = 0; }]
  ];
  for (const [name, reset] of resets) {
    it("keep a newer send's entry when an older send's timer would fire (" + name + ")", async function () {
      await session.evaluate(function () { resetAcks(); });
      await startAck(session, "old", "videoChunk", { seg: 0, data: "AA==" });
      await session.jump(30000);
      await session.evaluate(reset);
      await startAck(session, "new", "videoChunk", { seg: 1, data: "AA==" });
      await session.jump(31000);
      await session.emit("chunkAck", { seq: 0, ok: true, message: "" });
      const result = await settled(session);
      assert.deepEqual(result.new, { resolved: { seq: 0, ok: true, message: "" } });
      if (name === "resetAcks()") assert.equal(result.old, "pending", "a reset drops the old send without a late time-out");
    });
  }

  it("send a blob as the base64 data of a videoChunk", async function () {
    await session.evaluate(function () { resetAcks(); });
    await session.clearCommands();
    await session.evaluate(function () {
      window.__chunk = "pending";
      sendChunk(new Blob(["hello"], { type: "image/jpeg" }), 4).then(
        function (v) { window.__chunk = v; }, function (e) { window.__chunk = e.message; });
    });
    await session.page.waitForFunction(function () { return window.__korvanelBridge.commands.length > 0; });
    const sent = await session.commands();
    assert.deepEqual(sent, [{ type: "videoChunk", seq: 0, seg: 4, data: "aGVsbG8=" }]);
    await session.emit("chunkAck", { seq: 0, ok: true, message: "" });
    assert.deepEqual(await session.evaluate(function () { return window.__chunk; }), { seq: 0, ok: true, message: "" });
  });
});

describe("native events and notices", function () {
  it("show native and page notices as text, never as markup", async function () {
    const session = await openPage(browser);
    await session.emit("notice", "<img src=x onerror=\"window.__injected=1\"><b>Saved: /tmp/a.mp4</b>");
    const shown = await session.evaluate(function () {
      const status = document.getElementById("status");
      return [status.textContent, status.children.length, window.__injected === undefined];
    });
    assert.deepEqual(shown, ["<img src=x onerror=\"window.__injected=1\"><b>Saved: /tmp/a.mp4</b>", 0, true]);
    await session.close();
  });

  it("report an uncaught error and a lost graphics context in the status line", async function () {
    const session = await openPage(browser, { language: "de" });
    await session.evaluate(function () {
      document.body.addEventListener("boom", function () { throw new Error("boom"); });
      document.body.dispatchEvent(new Event("boom"));
    });
    assert.equal(await session.evaluate(function () { return document.getElementById("status").textContent; }), "UI-Fehler: boom");
    await session.evaluate(function () {
      armed = true;
      const canvas = document.getElementById("gl");
      canvas.addEventListener("webglcontextlost", function (event) { window.__prevented = event.defaultPrevented; });
      canvas.getContext("webgl").getExtension("WEBGL_lose_context").loseContext();
    });
    await session.page.waitForFunction(function () { return window.__prevented !== undefined; });
    const lost = await session.evaluate(function () { return [window.__prevented, armed, document.getElementById("status").textContent]; });
    assert.deepEqual(lost, [true, false, "Grafik-Kontext verloren. Plugin neu öffnen."]);
    await session.close();
  });

  it("let a failing listener of an event not stop the others", async function () {
    const session = await openPage(browser);
    const seen = await session.evaluate(function () {
      const order = [];
      on("custom", function () { order.push(1); throw new Error("first fails"); });
      on("custom", function (v) { order.push(v.n); });
      window.__korvanelBridge.emit("custom", JSON.stringify({ n: 2 }));
      return order;
    });
    assert.deepEqual(seen, [1, 2]);
    await session.close();
  });
});

describe("host listener", function () {
  let session;
  before(async function () { session = await openPage(browser); });
  after(async function () { await session.close(); });

  // The page writes "FFmpeg bereit" and "FFmpeg fehlt"; English shows them translated.
  const cases = [
    // flags in the page, host fields, [record disabled, stop disabled, encoder text, encoder ok]
    [{ recording: false, rendering: false }, { ffmpeg: true, exportBusy: false }, [false, true, "FFmpeg ready", true]],
    [{ recording: false, rendering: false }, { ffmpeg: false, exportBusy: true }, [true, true, "FFmpeg missing", false]],
    [{ recording: true, rendering: false }, { ffmpeg: true }, [true, false, "FFmpeg ready", true]],
    [{ recording: false, rendering: true }, { ffmpeg: false }, [true, false, "FFmpeg missing", false]]
  ];
  for (const [flags, fields, expected] of cases) {
    it("sets the export controls for " + JSON.stringify(flags) + " and " + JSON.stringify(fields), async function () {
      await session.evaluate(function (f) { recording = f.recording; rendering = f.rendering; }, flags);
      await session.emit("host", Object.assign({ playing: false }, fields));
      const state = await session.evaluate(function () {
        const status = document.getElementById("ffmpegStatus");
        return [document.getElementById("record").disabled, document.getElementById("stop").disabled, status.textContent, status.classList.contains("ok")];
      });
      assert.deepEqual(state, expected);
    });
  }

  // The exporter keeps its last text; the status line shows it when it
  // changes, not again over what the page said since, and not while a
  // render runs.
  it("keeps the latest host object and shows the exporter's message when it changes, unless rendering", async function () {
    const shownAfter = async function (message, before) {
      if (before) await session.evaluate(before);
      await session.emit("host", { playing: true, exportMessage: message, bpm: 128 });
      return session.evaluate(function () { return document.getElementById("status").textContent; });
    };
    await session.evaluate(function () { recording = false; rendering = false; });
    assert.equal(await shownAfter("Creating MP4 ..."), "Creating MP4 ...");
    assert.deepEqual(await session.evaluate(function () { return [host.bpm, typeof hostReceived]; }), [128, "number"]);
    assert.equal(await shownAfter("Creating MP4 ...", function () { notice("Loaded: clip.mp4"); }), "Loaded: clip.mp4");
    assert.equal(await shownAfter("Saved: /tmp/a.mp4"), "Saved: /tmp/a.mp4");
    assert.equal(await shownAfter("Encoding video ... segment 1", function () { rendering = true; notice("Rendering"); }), "Rendering");
    assert.equal(await shownAfter("Encoding video ... segment 1", function () { rendering = false; }), "Encoding video ... segment 1");
  });
});

describe("sizes and recording lock", function () {
  let session;
  before(async function () { session = await openPage(browser); });
  after(async function () { await session.close(); });

  const sizes = [
    ["1280,720", "720", [1280, 720], [1280, 720]],
    ["1280,720", "1080", [1280, 720], [1920, 1080]],
    ["720,1280", "720", [720, 1280], [720, 1280]],
    ["720,1280", "1080", [720, 1280], [1080, 1920]],
    ["1080,1080", "720", [720, 720], [720, 720]],
    ["1080,1080", "1080", [720, 720], [1080, 1080]]
  ];
  for (const [format, res, preview, exported] of sizes) {
    it("gives the preview " + preview.join("x") + " and the export " + exported.join("x") + " for " + format + " at " + res, async function () {
      const result = await session.evaluate(function (args) {
        document.getElementById("format").value = args[0];
        document.getElementById("exportRes").value = args[1];
        document.getElementById("format").dispatchEvent(new Event("change", { bubbles: true }));
        const canvases = ["gl", "output"].map(function (id) { const c = document.getElementById(id); return [c.width, c.height]; });
        return [previewSize(), exportSize(), canvases];
      }, [format, res]);
      assert.deepEqual(result, [preview, exported, [preview, preview]]);
    });
  }

  it("leaves the canvases alone when the format changes during a recording", async function () {
    const result = await session.evaluate(function () {
      document.getElementById("format").value = "1280,720";
      setFormat();
      recording = true;
      document.getElementById("format").value = "720,1280";
      document.getElementById("format").dispatchEvent(new Event("change"));
      recording = false;
      return [document.getElementById("output").width, document.getElementById("output").height];
    });
    assert.deepEqual(result, [1280, 720]);
  });

  it("locks every input, select and starting button but Stop, and releases them again", async function () {
    const states = await session.evaluate(function () {
      const hooked = [];
      addRecordingLock(function (on) { hooked.push(on); });
      const buttons = ["ffmpeg", "newPlan", "previewAuto", "previewKick", "clearLogo", "record"];
      const snapshot = function () {
        const fields = Array.from(document.querySelectorAll("input, select"));
        return {
          fields: [fields.every(function (e) { return e.disabled; }), fields.some(function (e) { return e.disabled; })],
          buttons: buttons.map(function (id) { return document.getElementById(id).disabled; }),
          stop: document.getElementById("stop").disabled
        };
      };
      lockRecording(true);
      const locked = snapshot();
      lockRecording(false);
      return { locked: locked, unlocked: snapshot(), hooked: hooked };
    });
    assert.deepEqual(states.locked, { fields: [true, true], buttons: [true, true, true, true, true, true], stop: false });
    assert.deepEqual(states.unlocked, { fields: [false, false], buttons: [false, false, false, false, false, false], stop: true });
    assert.deepEqual(states.hooked, [true, false]);
  });
});
