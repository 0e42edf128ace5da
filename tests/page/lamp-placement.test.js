// Lamps of the scene lights: the saved lamp list is checked before use,
// clicks on the picture place and remove lamps (32 at the most, clicks beside
// the letterboxed picture ignored), and the automatic search finds the
// bright areas of the current picture, also when one of them covers the
// whole picture, and not the outlines drawn while placing.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { layerPage } = require("./support/layers");

// The page saves its settings once the restore has arrived.
const session = layerPage(function (page) {
  return page.emit("restore", { settings: {}, planSeed: 7, media: {} });
});

function lamps() {
  return session.evaluate(function () { return JSON.parse($("lampData").value); });
}

function setLampText(text) {
  return session.evaluate(function (t) { $("lampData").value = t; }, text);
}

function status() {
  return session.evaluate(function () { return $("status").textContent; });
}

function lampsOf(count) {
  const list = [];
  for (let i = 0; i < count; i++) list.push([(i % 8) / 8 + 0.05, Math.floor(i / 8) / 5 + 0.05, 0.05, 0.035]);
  return list;
}

describe("saved lamp list", function () {
  // lampData text → lamps in use.
  const cases = [
    ["two lamps", "[[0.2,0.3,0.1,0.07],[0.8,0.3,0.1,0.07]]", 2],
    ["32 lamps", JSON.stringify(lampsOf(32)), 32],
    ["extra numbers after the first four", "[[0.2,0.3,0.1,0.07,9]]", 1],
    ["an empty list", "[]", 0],
    ["33 lamps", JSON.stringify(lampsOf(33)), 0],
    ["text that is not JSON", "lamps!", 0],
    ["an object", "{\"0\":[0.2,0.3,0.1,0.1]}", 0],
    ["a lamp of three numbers", "[[0.2,0.3,0.1]]", 0],
    ["a number given as text", "[[\"0.2\",0.3,0.1,0.1]]", 0],
    ["a centre outside the frame", "[[0.2,1.5,0.1,0.1],[0.5,0.5,0.1,0.1]]", 0],
    ["a negative size", "[[0.2,0.3,-0.1,0.1]]", 0],
    ["a huge size", "[[0.2,0.3,1e300,0.1]]", 0],
    ["null in place of a lamp", "[[0.2,0.3,0.1,0.1],null]", 0]
  ];
  it("counts as no lamps at all unless every lamp is valid (" + cases.length + " cases)", async function () {
    const counts = await session.evaluate(function (texts) {
      return texts.map(function (text) {
        $("lampData").value = text;
        return getLamps().length;
      });
    }, cases.map(function (c) { return c[1]; }));
    assert.deepEqual(counts, cases.map(function (c) { return c[2]; }));
  });

  it("rounds to three decimals when written and saves the page settings", async function () {
    await session.clearCommands();
    await session.evaluate(function () { setLamps([[0.12345, 0.5, 0.0999, 0.07]]); });
    assert.deepEqual(await lamps(), [[0.123, 0.5, 0.1, 0.07]]);
    const saved = await session.commands("state");
    assert.equal(saved.length, 1);
    assert.equal(saved[0].data.settings.lampData, "[[0.123,0.5,0.1,0.07]]");
  });

  it("comes back from a restored state; a broken one gives no lamps", async function () {
    await session.emit("restore", { settings: { lampData: "[[0.4,0.4,0.1,0.1]]" }, planSeed: 7, media: {} });
    const restored = await session.evaluate(function () { return getLamps().length; });
    await session.emit("restore", { settings: { lampData: [[0.4, 0.4, 0.1, 0.1]] }, planSeed: 7, media: {} });
    const broken = await session.evaluate(function () { return getLamps().length; });
    assert.deepEqual([restored, broken], [1, 0]);
  });
});

describe("placing by clicking", function () {
  // The page position of frame fractions (x, y) in the letterboxed picture.
  function pagePoint(x, y) {
    return session.evaluate(function (p) {
      const box = output.getBoundingClientRect();
      const aspect = output.width / output.height;
      let w = box.width;
      let h = box.height;
      if (w / h > aspect) w = h * aspect;
      else h = w / aspect;
      return [box.left + (box.width - w) / 2 + p[0] * w, box.top + (box.height - h) / 2 + p[1] * h];
    }, [x, y]);
  }

  async function click(x, y, button) {
    const [px, py] = await pagePoint(x, y);
    await session.page.mouse.click(px, py, { button: button || "left" });
  }

  async function placing(on) {
    const now = await session.evaluate(function () { return lightPlaceOn; });
    if (now !== on) await session.evaluate(function () { $("lampPlace").click(); });
  }

  it("toggles placement mode with the button, whose label says so", async function () {
    const labels = [];
    for (let i = 0; i < 2; i++) {
      await session.evaluate(function () { $("lampPlace").click(); });
      labels.push(await session.evaluate(function () { return [lightPlaceOn, $("lampPlace").textContent]; }));
    }
    assert.deepEqual(labels, [[true, "Placing: click picture, right click removes"], [false, "Place lamps by clicking"]]);
  });

  it("adds a lamp of the lamp size where the picture is clicked, only while placing", async function () {
    await setLampText("[]");
    await session.evaluate(function () { $("lampSize").value = "0.1"; });
    await click(0.25, 0.5);
    assert.deepEqual(await lamps(), []);
    await placing(true);
    await click(0.25, 0.5);
    await click(0.9, 0.1);
    const placed = await lamps();
    assert.equal(placed.length, 2);
    const expected = [[0.25, 0.5, 0.1, 0.07], [0.9, 0.1, 0.1, 0.07]];
    placed.forEach(function (lamp, i) {
      lamp.forEach(function (v, j) { assert.ok(Math.abs(v - expected[i][j]) <= 0.003, JSON.stringify(placed)); });
    });
  });

  it("removes the nearest lamp on a right click within 0.08, and nothing farther away", async function () {
    await placing(true);
    await setLampText("[[0.2,0.2,0.1,0.07],[0.3,0.2,0.1,0.07],[0.8,0.8,0.1,0.07]]");
    await click(0.5, 0.5, "right");
    assert.equal((await lamps()).length, 3);
    await click(0.27, 0.22, "right");
    assert.deepEqual(await lamps(), [[0.2, 0.2, 0.1, 0.07], [0.8, 0.8, 0.1, 0.07]]);
  });

  it("refuses a 33rd lamp with a message and starts a new list over a broken one", async function () {
    await placing(true);
    await setLampText(JSON.stringify(lampsOf(32)));
    await click(0.5, 0.5);
    assert.equal((await lamps()).length, 32);
    assert.equal(await status(), "Maximum of 32 lamps reached.");
    await setLampText("not a list");
    await click(0.5, 0.5);
    assert.equal((await lamps()).length, 1);
  });

  it("ignores clicks beside a letterboxed picture and clicks while recording", async function () {
    await placing(true);
    await setLampText("[]");
    // A portrait frame in the landscape screen leaves bars left and right.
    await session.evaluate(function () {
      output.width = 720;
      output.height = 1280;
    });
    await click(-0.2, 0.5);
    await click(1.2, 0.5);
    await session.evaluate(function () { recording = true; });
    await click(0.5, 0.5);
    await session.evaluate(function () { recording = false; });
    assert.deepEqual(await lamps(), []);
    await click(0.5, 0.5);
    assert.equal((await lamps()).length, 1);
    await session.evaluate(function () {
      output.width = 320;
      output.height = 180;
    });
  });
});

describe("automatic search", function () {
  // Paints the picture into `output` (640 x 360), presses the button and
  // returns the lamps and the status line.
  function search(painter, before) {
    return session.evaluate(function (args) {
      lightPlaceOn = false;
      $("lampData").value = args[1] || "[]";
      __layers.picture(640, 360, new Function("ctx", "W", "H", args[0]));
      $("lampFind").click();
      return { lamps: JSON.parse($("lampData").value), status: $("status").textContent };
    }, [painter, before]);
  }

  it("finds bright areas from left to right, and none in the bottom 12 %", async function () {
    const found = await search([
      "ctx.fillStyle = '#101018'; ctx.fillRect(0, 0, W, H);",
      "ctx.fillStyle = '#fff';",
      "ctx.fillRect(400, 40, 40, 20);",
      "ctx.fillRect(100, 50, 60, 30);",
      "ctx.fillRect(300, 330, 60, 20);"
    ].join(""));
    assert.equal(found.status, "2 lights found. Set “Lamps” above 0 to use them.");
    const expected = [[130 / 640, 65 / 360, 60 / 640, 30 / 360], [420 / 640, 50 / 360, 40 / 640, 20 / 360]];
    assert.equal(found.lamps.length, 2);
    found.lamps.forEach(function (lamp, i) {
      lamp.forEach(function (v, j) { assert.ok(Math.abs(v - expected[i][j]) <= 0.02, JSON.stringify(found.lamps)); });
    });
  });

  it("returns the 32 largest of many bright areas", async function () {
    const found = await search([
      "ctx.fillStyle = '#000'; ctx.fillRect(0, 0, W, H); ctx.fillStyle = '#fff';",
      "for (let i = 0; i < 40; i++) ctx.fillRect(20 + (i % 10) * 60, 20 + Math.floor(i / 10) * 70, i < 32 ? 20 : 6, 12);"
    ].join(""));
    assert.equal(found.lamps.length, 32);
    assert.equal(found.status, "32 lights found. Set “Lamps” above 0 to use them.");
    assert.ok(found.lamps.every(function (lamp) { return lamp[2] > 0.025; }), "only the large ones: " + JSON.stringify(found.lamps));
  });

  // Picture → the search finds nothing and keeps the lamps.
  const empty = [
    ["a dark picture", "ctx.fillStyle = '#000'; ctx.fillRect(0, 0, W, H);"],
    ["a uniform bright picture, one region covering it all", "ctx.fillStyle = '#fff'; ctx.fillRect(0, 0, W, H);"],
    ["a bright area over a fifth of the picture", "ctx.fillStyle = '#000'; ctx.fillRect(0, 0, W, H); ctx.fillStyle = '#fff'; ctx.fillRect(0, 0, W, 0.3 * H);"]
  ];
  for (const [name, painter] of empty) {
    it("says so and keeps the lamps on " + name, async function () {
      const found = await search(painter, "[[0.5,0.5,0.1,0.1]]");
      assert.deepEqual(found, {
        lamps: [[0.5, 0.5, 0.1, 0.1]],
        status: "No bright areas found. Load a background first (effects off) and try again."
      });
      assert.deepEqual(session.errors, []);
    });
  }

  it("follows a winding bright path through the whole picture as one area", async function () {
    // A serpentine line of bright pixels, under a fifth of the picture.
    const found = await search([
      "ctx.fillStyle = '#000'; ctx.fillRect(0, 0, W, H); ctx.fillStyle = '#fff';",
      "for (let y = 0; y <= 320; y += 40) {",
      "  ctx.fillRect(0, y, W, 7);",
      "  if (y < 320) ctx.fillRect((y / 40) % 2 ? 0 : W - 7, y, 7, 47);",
      "}"
    ].join(""));
    assert.equal(found.lamps.length, 1, found.status);
    assert.ok(found.lamps[0][2] > 0.95, JSON.stringify(found.lamps));
  });

  it("does not take the outlines shown while placing for lights", async function () {
    const found = await session.evaluate(function () {
      $("lampData").value = "[[0.3,0.3,0.2,0.2]]";
      lightPlaceOn = true;
      __layers.picture(640, 360, function (ctx, W, H) { ctx.fillStyle = "#000"; ctx.fillRect(0, 0, W, H); });
      drawLights({ lights: { flash: 0, laser: 0, beams: 1, lm: 0, spot: 0, ss: 0.2, lampsAmt: 0, pat: 0, gain: 4, haze: 0, decay: 0.3,
        pal: 0, hue: 0, ax: 0.5, ay: 0.5, aw: 0.5, ah: 0.5, cnt: 0, t0: -99, t1: -99, t2: -99, now: 1 } });
      const outlined = __layers.changes(0).count;
      $("lampFind").click();
      lightPlaceOn = false;
      return { outlined: outlined, lamps: JSON.parse($("lampData").value), status: $("status").textContent };
    });
    assert.ok(found.outlined > 100);
    assert.deepEqual(found.lamps, [[0.3, 0.3, 0.2, 0.2]]);
    assert.equal(found.status, "No bright areas found. Load a background first (effects off) and try again.");
  });
});
