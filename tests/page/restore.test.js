// Restore and persistence: the 8 s wait before the page saves settings of its
// own, applying restore and restoreMedia, and the `state` command's contents.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

function changeSetting(session, id, value) {
  return session.evaluate(function (args) {
    const element = document.getElementById(args[0]);
    if (element.type === "checkbox") element.checked = args[1];
    else element.value = args[1];
    element.dispatchEvent(new Event("change", { bubbles: true }));
  }, [id, value]);
}

function values(session, ids) {
  return session.evaluate(function (list) {
    return list.map(function (id) {
      const e = document.getElementById(id);
      return e.type === "checkbox" ? e.checked : e.value;
    });
  }, ids);
}

describe("saving before and after restore", function () {
  it("sends no state before restore within 8 s of uiReady, and every change after 8 s", async function () {
    const session = await openPage(browser);
    await changeSetting(session, "txtText", "EARLY");
    await session.run(7900);
    await changeSetting(session, "txtText", "STILL EARLY");
    assert.deepEqual(await session.commands("state"), []);
    await session.run(200);
    await changeSetting(session, "txtText", "LATE");
    const states = await session.commands("state");
    assert.equal(states.length, 1);
    assert.equal(states[0].data.settings.txtText, "LATE");
    await session.close();
  });

  it("sends every change once restore has arrived, and nothing while applying it", async function () {
    const session = await openPage(browser);
    await session.emit("restore", { settings: { txtText: "FROM STATE" }, planSeed: 9, media: {} });
    assert.deepEqual(await session.commands("state"), []);
    await changeSetting(session, "exportRes", "720");
    await changeSetting(session, "logoColor", "#ff0000");
    const states = await session.commands("state");
    assert.deepEqual(states.map(function (s) { return [s.data.settings.exportRes, s.data.settings.logoColor]; }), [["720", "#ffffff"], ["720", "#ff0000"]]);
    await session.close();
  });
});

describe("applying restore", function () {
  let session;
  before(async function () { session = await openPage(browser); });
  after(async function () { await session.close(); });

  it("writes stored settings into their controls and acknowledges", async function () {
    await session.clearCommands();
    await session.emit("restore", {
      settings: {
        txtText: "HELLO", lampData: "[{\"x\":0.5}]", sceneBg: "Szene2.jpg", granuleQuality: "128", language: "de",
        syncMs: "-250", laserOn: true, drift: "1.5", cloudMode: "eclipse", strobe: true,
        noSuchControl: 5, factoryPreset: "7", audioSeek: "999", "format, #stop": "x", "#format": "720,1280", ["__proto__"]: "x"
      },
      planSeed: 123456,
      media: {}
    });
    const shown = await values(session, ["txtText", "lampData", "sceneBg", "granuleQuality", "language", "syncMs", "laserOn", "drift",
      "cloudMode", "strobe", "factoryPreset", "audioSeek", "format"]);
    assert.deepEqual(shown, ["HELLO", "[{\"x\":0.5}]", "Szene2.jpg", "128", "de", "-250", true, "1.5", "eclipse", false, "0", "0", "1280,720"]);
    assert.equal(await session.evaluate(function () { return planSeed; }), 123456);
    assert.deepEqual(await session.commands(), [{ type: "restoreAck" }]);
    assert.deepEqual(session.errors, []);
  });

  const seeds = [[0, 123456], [null, 123456], ["abc", 123456], [77, 77]];
  for (const [stored, expected] of seeds) {
    it("takes planSeed " + JSON.stringify(stored) + " as " + expected, async function () {
      await session.evaluate(function () { planSeed = 123456; });
      await session.emit("restore", { settings: {}, planSeed: stored, media: {} });
      assert.equal(await session.evaluate(function () { return planSeed; }), expected);
    });
  }

  it("acknowledges a restore without settings and leaves the controls alone", async function () {
    await changeSetting(session, "txtText", "KEEP");
    await session.clearCommands();
    await session.emit("restore", { media: {} });
    await session.emit("restore", { settings: null, planSeed: null, media: {} });
    assert.deepEqual(await session.commands(), [{ type: "restoreAck" }, { type: "restoreAck" }]);
    assert.deepEqual(await values(session, ["txtText"]), ["KEEP"]);
  });

  // A stored value a control cannot show falls back to the control's default.
  const fallbacks = [
    ["format", "bogus", "1280,720"],
    ["format", null, "1280,720"],
    ["exportRes", "", "1080"],
    ["granuleQuality", "12", "64"],
    ["recordFps", 25, "60"],
    ["laserPattern", "spiral", "rows"],
    ["drift", "abc", "0.8"],
    ["syncMs", "", "0"]
  ];
  for (const [id, stored, expected] of fallbacks) {
    it("shows " + id + " = " + JSON.stringify(stored) + " as its default " + expected, async function () {
      await session.emit("restore", { settings: { format: "720,1280", [id]: stored }, media: {} });
      assert.deepEqual(await values(session, [id]), [expected]);
      const sizes = await session.evaluate(function () {
        return [previewSize(), exportSize(), document.getElementById("output").width, document.getElementById("output").height];
      });
      assert.ok(sizes.flat().every(Number.isFinite), JSON.stringify(sizes));
    });
  }
});

describe("applying restoreMedia", function () {
  const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

  const ignored = [
    { imageData: null, logoData: null },
    { imageData: "null", logoData: "undefined" },
    { imageData: "userbg/3", logoData: "https://example.invalid/logo.png" },
    { imageData: 5, logoData: { src: "x" } },
    {}
  ];
  for (const media of ignored) {
    it("treats " + JSON.stringify(media) + " as no pictures and requests nothing", async function () {
      const session = await openPage(browser);
      await session.emit("restore", { settings: {}, media: {} });
      const before = session.requests.length;
      await session.clearCommands();
      await session.emit("restoreMedia", media);
      await session.run(100);
      assert.deepEqual(await session.evaluate(function () { return [imageData, logoData]; }), ["", ""]);
      // The scene gallery fetches its own pictures meanwhile; no user media
      // is asked for.
      const asked = session.requests.slice(before).filter(function (path) { return !/^\/Szene\d+\.jpg$/.test(path); });
      assert.deepEqual(asked, []);
      assert.deepEqual(await session.commands(), [{ type: "mediaAck" }]);
      await session.close();
    });
  }

  it("keeps an embedded logo and sends it back with the settings", async function () {
    const session = await openPage(browser);
    await session.emit("restore", { settings: {}, media: {} });
    await session.emit("restoreMedia", { imageData: PNG, logoData: PNG });
    await changeSetting(session, "txtText", "X");
    const states = await session.commands("state");
    assert.equal(states[0].data.logoData, PNG);
    assert.ok(!JSON.stringify(states[0]).includes("imageData"), "the background picture is never sent back");
    assert.equal(await session.evaluate(function () { return imageData; }), PNG);
    await session.close();
  });

  it("keeps a chosen built-in scene instead of the embedded background", async function () {
    const session = await openPage(browser);
    await session.emit("restore", { settings: { sceneBg: "Szene3.jpg" }, media: {} });
    await session.emit("restoreMedia", { imageData: PNG, logoData: "" });
    assert.deepEqual(await session.evaluate(function () { return [imageData, document.getElementById("sceneBg").value]; }), ["", "Szene3.jpg"]);
    await session.close();
  });
});

describe("the state command", function () {
  it("carries every page setting in document order, with the strobe off, the seed and the logo", async function () {
    const session = await openPage(browser);
    await session.emit("restore", { settings: {}, planSeed: 31337, media: {} });
    await session.evaluate(function () { document.getElementById("strobe").checked = true; });
    await changeSetting(session, "syncMs", "40");
    const [state] = await session.commands("state");
    const order = await session.evaluate(function () {
      return Array.from(document.querySelectorAll("[data-setting]")).map(function (e) { return e.id; });
    });
    assert.deepEqual(Object.keys(state), ["type", "data"]);
    assert.deepEqual(Object.keys(state.data), ["settings", "planSeed", "keepMedia", "logoData"]);
    assert.deepEqual([state.data.planSeed, state.data.keepMedia, state.data.logoData], [31337, true, ""]);
    const settings = state.data.settings;
    assert.deepEqual(Object.keys(settings), order);
    assert.equal(order.length, 327);
    assert.deepEqual([settings.strobe, settings.syncMs, settings.laserOn, settings.drift, settings.grid, settings.format],
      [false, "40", false, "0.8", ".5", "1280,720"]);
    await session.close();
  });
});
