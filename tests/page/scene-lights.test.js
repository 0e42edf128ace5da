// Scene lights: nothing lit without an amount, light only where it falls,
// the hit envelopes and their weights, the lamp patterns, the light colours,
// the gain, and the impact area and lamp outlines that never reach a
// recorded or rendered frame.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { layerPage } = require("./support/layers");

const session = layerPage();

// A frame state with one light hit 30 ms old (its envelope at 1) and every
// amount at zero, changed by `lights`.
function lightState(lights) {
  return {
    lights: Object.assign({ flash: 0, laser: 0, beams: 2, lm: 0, spot: 0, ss: 0.22, lampsAmt: 0, pat: 0, gain: 4, haze: 0,
      decay: 0.35, pal: 0, hue: 0.1, ax: 0.5, ay: 0.6, aw: 0.84, ah: 0.5, cnt: 1, t0: 9.97, t1: -99, t2: -99, now: 10 }, lights)
  };
}

// Draws each state on a fresh test picture (W x H, lamps as JSON); returns what changed.
function lightChanges(states, lamps, size) {
  return session.evaluate(function (args) {
    $("lampData").value = args[1];
    return args[0].map(function (S) {
      __layers.picture(args[2][0], args[2][1]);
      __layers.run("drawLights", S);
      return __layers.changes(0);
    });
  }, [states, lamps || "[]", size || [320, 180]]);
}

// Alpha of the light map at fractions (x, y) after drawing each state.
function lightMap(states, points, lamps) {
  return session.evaluate(function (args) {
    $("lampData").value = args[2];
    return args[0].map(function (S) {
      __layers.picture(320, 180);
      const ctx = lmapC ? lmapC.getContext("2d") : null;
      if (ctx) ctx.clearRect(0, 0, lmapC.width, lmapC.height);
      __layers.run("drawLights", S);
      return args[1].map(function (p) {
        return lmapC.getContext("2d").getImageData(Math.floor(p[0] * lmapC.width), Math.floor(p[1] * lmapC.height), 1, 1).data[3];
      });
    });
  }, [states, points, lamps || "[]"]);
}

describe("what is lit", function () {
  it("nothing while all four amounts are 0, however strong the hit, gain and haze", async function () {
    const found = await lightChanges([lightState({}), lightState({ gain: 8, haze: 1, beams: 6 }),
      lightState({ flash: 0.0025, spot: 0.0025, laser: 0.0025, lampsAmt: 0.0025 })], "[[0.5,0.5,0.2,0.2]]");
    assert.deepEqual(found.map(function (f) { return f.count; }), [0, 0, 0]);
  });

  it("nothing once the hits have faded, and no spot before the first hit", async function () {
    const found = await lightChanges([lightState({ flash: 1, spot: 1, t0: 5 }), lightState({ spot: 1, cnt: 0 })]);
    assert.deepEqual(found.map(function (f) { return f.count; }), [0, 0]);
  });

  it("a spotlight lights a disc inside its impact area and nothing else", async function () {
    // Area centre (0.25, 0.3), 0.1 wide and high; spot radius 1.4 · 0.1 · H.
    const [found] = await lightChanges([lightState({ spot: 1, ss: 0.1, ax: 0.25, ay: 0.3, aw: 0.1, ah: 0.1, haze: 0 })]);
    assert.ok(found.count > 200, JSON.stringify(found));
    const r = 1.4 * 0.1 * 180 + 2;
    const [x0, y0, x1, y1] = found.box;
    assert.ok(x0 >= 0.2 * 320 - r && x1 <= 0.3 * 320 + r && y0 >= 0.25 * 180 - r && y1 <= 0.35 * 180 + r, JSON.stringify(found.box));
  });

  it("laser hits light their targets and draw beams down from above", async function () {
    const [found] = await lightChanges([lightState({ laser: 1, beams: 3, ax: 0.5, ay: 0.75, aw: 0.3, ah: 0.2, haze: 0 })]);
    // Beams come from the top edge, hits stay around the area.
    const [x0, y0, x1, y1] = found.box;
    assert.ok(y0 <= 2, "from the top: " + found.box);
    assert.ok(x0 >= 0.35 * 320 - 0.2 * 180 - 8 && x1 <= 0.65 * 320 + 0.2 * 180 + 8 && y1 <= 0.85 * 180 + 0.2 * 180, JSON.stringify(found.box));
  });
});

describe("hit envelopes", function () {
  // Flash 0.5 over the whole light map: alpha 255 · 0.9 · 0.5 · M, M the
  // strongest weighted envelope. Hit times relative to now (10 s), decay →
  // expected alpha.
  const weighted = 255 * 0.9 * 0.5;
  const cases = [
    ["the newest hit at full strength", { t0: 9.97 }, weighted],
    ["the second newest at 90 %", { t0: -99, t1: 9.97 }, 0.9 * weighted],
    ["the third newest at 80 %", { t0: -99, t2: 9.97 }, 0.8 * weighted],
    ["halfway up the 30 ms rise", { t0: 9.985 }, 0.5 * weighted],
    ["one time constant after the peak", { t0: 10 - 0.03 - 0.35 }, Math.exp(-1) * weighted],
    ["a decay below 0.05 s counts as 0.05 s", { t0: 10 - 0.03 - 0.05, decay: 0.01 }, Math.exp(-1) * weighted],
    ["the strongest of the three counts", { t0: 10 - 0.03 - 0.7, t1: 9.97, t2: 9.97 }, 0.9 * weighted],
    ["a hit in the future counts nothing", { t0: 10.5 }, 0]
  ];
  for (const [name, times, alpha] of cases) {
    it(name, async function () {
      const [[seen]] = await lightMap([lightState(Object.assign({ flash: 0.5, cnt: 3 }, times))], [[0.5, 0.5]]);
      assert.ok(Math.abs(seen - alpha) <= 2, seen + " vs " + alpha);
    });
  }
});

describe("lamp patterns", function () {
  const four = JSON.stringify([[0.125, 0.5, 0.05, 0.05], [0.375, 0.5, 0.05, 0.05], [0.625, 0.5, 0.05, 0.05], [0.875, 0.5, 0.05, 0.05]]);
  const one = JSON.stringify([[0.5, 0.5, 0.05, 0.05]]);
  // Pattern, lamps, count of lamps → the lamp lit by hits 1, 2, 3, ...
  const cases = [
    ["chase with 4 lamps", 1, four, 4, [0, 1, 2, 3, 0]],
    ["ping-pong with 4 lamps", 3, four, 4, [0, 1, 2, 3, 2, 1, 0, 1]],
    ["chase with 1 lamp", 1, one, 1, [0, 0, 0]],
    ["ping-pong with 1 lamp", 3, one, 1, [0, 0, 0]]
  ];
  for (const [name, pat, lamps, n, order] of cases) {
    it(name + ": " + order.join(", "), async function () {
      const points = JSON.parse(lamps).map(function (lamp) { return [lamp[0], lamp[1]]; });
      const maps = await lightMap(order.map(function (lamp, i) { return lightState({ lampsAmt: 1, pat: pat, cnt: i + 1 }); }), points, lamps);
      const lit = maps.map(function (alphas) {
        const on = alphas.map(function (a, i) { return a > 200 ? i : -1; }).filter(function (i) { return i >= 0; });
        return on.length === 1 ? on[0] : on;
      });
      assert.deepEqual(lit, order);
      assert.equal(points.length, n);
    });
  }

  it("'all' lights every lamp on every hit", async function () {
    const maps = await lightMap([lightState({ lampsAmt: 1, pat: 0, cnt: 1 }), lightState({ lampsAmt: 1, pat: 0, cnt: 2 })],
      JSON.parse(four).map(function (lamp) { return [lamp[0], lamp[1]]; }), four);
    assert.ok(maps.every(function (alphas) { return alphas.every(function (a) { return a > 200; }); }), JSON.stringify(maps));
  });
});

describe("light colour and gain", function () {
  // Palette index, hue → colour.
  const colours = [
    [0, 0, [255, 255, 255]], [1, 0, [255, 196, 130]], [2, 0, [160, 205, 255]], [3, 0, [255, 50, 38]], [4, 0, [70, 255, 130]],
    [5, 0, [70, 120, 255]], [6, 0, [195, 90, 255]],
    [7, 0, [255, 80, 80]], [7, 0.25, [168, 255, 80]], [7, 0.5, [80, 255, 255]], [7, 0.75, [168, 80, 255]], [7, 1.25, [168, 255, 80]],
    [9, 0.5, [255, 255, 255]]
  ];
  it("palette and custom hue give " + colours.length + " colours", async function () {
    const seen = await session.evaluate(function (list) {
      return list.map(function (c) { return Array.from(lightRGB(c[0], c[1])); });
    }, colours);
    assert.deepEqual(seen, colours.map(function (c) { return c[2]; }));
  });

  // Gain → a dark pixel (40, 64, 112) under a white flash of 0.9.
  const gains = [[1, [76, 122, 213]], [8, [255, 255, 255]]];
  for (const [gain, rgb] of gains) {
    it("gain " + gain + " adds the lit copy " + (gain === 1 ? "at its natural brightness" : "saturated"), async function () {
      const pixel = await session.evaluate(function (S) {
        __layers.picture(320, 180, function (ctx, W, H) { ctx.fillStyle = "rgb(40,64,112)"; ctx.fillRect(0, 0, W, H); });
        __layers.run("drawLights", S);
        return __layers.at(160, 90).slice(0, 3);
      }, lightState({ flash: 1, gain: gain }));
      pixel.forEach(function (v, i) { assert.ok(Math.abs(v - rgb[i]) <= 3, JSON.stringify(pixel) + " vs " + rgb); });
    });
  }
});

describe("outlines", function () {
  it("show the impact area while placing and stay out of recorded and rendered frames", async function () {
    const counts = await session.evaluate(function (S) {
      lightPlaceOn = true;
      $("lampData").value = "[[0.2,0.2,0.1,0.1]]";
      const out = [];
      for (const flags of [[false, false], [true, false], [false, true]]) {
        recording = flags[0];
        rendering = flags[1];
        __layers.picture(320, 180);
        __layers.run("drawLights", S);
        out.push(__layers.changes(0));
      }
      recording = false;
      rendering = false;
      lightPlaceOn = false;
      return out;
    }, lightState({ ax: 0.5, ay: 0.6, aw: 0.5, ah: 0.5 }));
    assert.deepEqual(counts.slice(1).map(function (c) { return c.count; }), [0, 0]);
    // The area outline and the lamp box, nothing more.
    const [x0, y0, x1, y1] = counts[0].box;
    assert.ok(counts[0].count > 100);
    assert.ok(Math.abs(x0 - 0.15 * 320) <= 2 && Math.abs(y0 - 0.15 * 180) <= 2 && Math.abs(x1 - 0.75 * 320) <= 2 && Math.abs(y1 - 0.85 * 180) <= 2,
      JSON.stringify(counts[0].box));
  });

  it("show the area for 3 s after its controls change", async function () {
    const seen = [];
    const draw = function () {
      return session.evaluate(function (S) {
        __layers.picture(320, 180);
        __layers.run("drawLights", S);
        return __layers.changes(0).count;
      }, lightState({}));
    };
    seen.push(await draw());
    await session.evaluate(function () { $("lightAreaX").dispatchEvent(new Event("input", { bubbles: true })); });
    seen.push(await draw());
    await session.run(3100);
    seen.push(await draw());
    assert.equal(seen[0], 0);
    assert.ok(seen[1] > 100);
    assert.equal(seen[2], 0);
  });
});

describe("without the engine's canvas filter", function () {
  // Light amounts → the page's own filters (as in WebKitGTK) draw what the
  // engine's draw.
  const cases = [
    ["spot, lasers and haze at gain 3.3", { spot: 1, laser: 1, beams: 3, haze: 1, gain: 3.3 }],
    ["a flash at gain 8", { flash: 0.6, gain: 8 }],
    ["lamps at gain 1", { lampsAmt: 1, gain: 1 }]
  ];
  for (const [name, lights] of cases) {
    it(name, async function () {
      const result = await session.evaluate(function (S) {
        $("lampData").value = "[[0.3,0.3,0.1,0.1],[0.7,0.3,0.1,0.1]]";
        return __layers.fallbackDifference("drawLights", S, 320, 180);
      }, lightState(lights));
      assert.ok(result.mean < 0.5 && result.max <= 12, JSON.stringify(result));
    });
  }
});
