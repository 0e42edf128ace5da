// Oscilloscope shapes: the strokes of each shape, the spectrum bending the
// right part of a shape, the layer drawing only around the shape and only
// for the scope choices, the colour modes, and the grain that punches holes
// into the lines in a pattern that follows the page clock.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { layerPage } = require("./support/layers");

const session = layerPage();

// A frame state with the scope on (shape 9, the knot) and no spectrum,
// changed by `obj`.
function scopeState(obj, bars) {
  return {
    obj: Object.assign({ on: true, shape: 9, size: 0.7, x: 0, y: 0, col: 0, hue: 0.6, morph: 0.4, glow: 0.3, kick: 0,
      grain: 0, rotY: 0.4, rotX: 0.2, time: 1.3 }, obj),
    spec: { bars: bars || new Array(48).fill(0) },
    logo: { time: 2 }
  };
}

describe("scope strokes", function () {
  // shape → number of strokes and points in each.
  const cases = [
    [8, "square", [361, 361]],
    [9, "knot", [901, 901]],
    [10, "helix", [421, 421].concat(new Array(35).fill(2))],
    [11, "globe", new Array(8).fill(73).concat(new Array(14).fill(49))],
    [12, "sheet", new Array(18).fill(91)],
    [13, "torus knot", [701, 701]],
    [3, "a chrome shape", []]
  ];
  for (const [shape, name, counts] of cases) {
    it(name + " has " + counts.length + " strokes", async function () {
      const result = await session.evaluate(function (s) {
        const strokes = scopeStrokes(s, 0.7, 0.5, 0.3, new Array(48).fill(0.2));
        return {
          counts: strokes.map(function (stroke) { return stroke.length; }),
          finite: strokes.every(function (stroke) {
            return stroke.every(function (p) { return p.length === 3 && p.every(Number.isFinite); });
          })
        };
      }, shape);
      assert.deepEqual(result, { counts: counts, finite: true });
    });
  }

  it("joins each helix rung to the same point of both strands", async function () {
    const result = await session.evaluate(function () {
      const strokes = scopeStrokes(10, 0.7, 0.5, 0.3, new Array(48).fill(0.2));
      return [6, 18, 414].map(function (i, j) {
        const rung = strokes[2 + (j === 2 ? 34 : j)];
        return rung[0].join() === strokes[0][i].join() && rung[1].join() === strokes[1][i].join();
      });
    });
    assert.deepEqual(result, [true, true, true]);
  });

  it("lifts the sheet's lines upwards only where the spectrum has energy", async function () {
    // Energy in the lowest bands only: the left end of every line rises (y
    // falls), the right two thirds stay where a silent spectrum puts them.
    const result = await session.evaluate(function () {
      const copy = function (strokes) { return strokes.map(function (s) { return s.map(function (p) { return p.slice(); }); }); };
      const silent = copy(scopeStrokes(12, 1, 0.5, 0, new Array(48).fill(0)));
      const bars = new Array(48).fill(0);
      for (let i = 0; i < 4; i++) bars[i] = 1;
      const loud = scopeStrokes(12, 1, 0.5, 0, bars);
      let leftRises = true;
      let rightStays = true;
      for (let j = 0; j < 18; j++) {
        if (!(loud[j][0][1] < silent[j][0][1] - 0.1)) leftRises = false;
        for (let i = 30; i <= 90; i++) if (Math.abs(loud[j][i][1] - silent[j][i][1]) > 1e-9) rightStays = false;
      }
      return [leftRises, rightStays];
    });
    assert.deepEqual(result, [true, true]);
  });

  it("keeps moving with the object clock when the spectrum is silent", async function () {
    const moved = await session.evaluate(function () {
      const first = scopeStrokes(9, 0, 0.5, 0, new Array(48).fill(0))[0][100].slice();
      const later = scopeStrokes(9, 1, 0.5, 0, new Array(48).fill(0))[0][100];
      return Math.hypot(first[0] - later[0], first[1] - later[1], first[2] - later[2]);
    });
    assert.ok(moved > 0.05, "moved by " + moved);
  });
});

describe("drawScope", function () {
  it("draws nothing while off or for a chrome shape", async function () {
    const counts = await session.evaluate(function (states) {
      return states.map(function (S) {
        __layers.picture(320, 180);
        __layers.run("drawScope", S);
        return __layers.changes(0).count;
      });
    }, [scopeState({ on: false }), scopeState({ shape: 7 }), scopeState({ shape: 14 })]);
    assert.deepEqual(counts, [0, 0, 0]);
  });

  it("draws around the shape's place and nowhere else", async function () {
    // Half-size 0.5 · 0.95 · 1.25 · H · size; a point lies at most about
    // 1.6 half-sizes from the centre, and the wide glow reaches 4 · 0.02 H
    // further.
    const boxes = await session.evaluate(function (states) {
      return states.map(function (S) {
        __layers.picture(320, 180);
        __layers.run("drawScope", S);
        return __layers.changes(0);
      });
    }, [scopeState({}), scopeState({ x: 0.3, y: -0.2, size: 0.4 })]);
    const reach = function (size) { return 1.6 * 0.5 * 0.95 * 1.25 * 180 * size + 4 * 0.02 * 180; };
    const expectations = [[160, 90, reach(0.7)], [160 + 0.3 * 320, 90 - 0.2 * 180, reach(0.4)]];
    boxes.forEach(function (found, i) {
      const [cx, cy, r] = expectations[i];
      assert.ok(found.count > 300, "the shape is drawn: " + JSON.stringify(found));
      const [x0, y0, x1, y1] = found.box;
      assert.ok(x0 >= cx - r && x1 <= cx + r && y0 >= cy - r && y1 <= cy + r, JSON.stringify({ found: found.box, cx: cx, cy: cy, r: r }));
      assert.ok(Math.abs((x0 + x1) / 2 - cx) < 0.25 * r && Math.abs((y0 + y1) / 2 - cy) < 0.25 * r, "centred: " + found.box);
    });
  });

  // Colour mode, hue → colour of the sharp lines.
  const colours = [
    ["chrome gives phosphor white-green", { col: 0, hue: 0.3 }, [225, 255, 238]],
    ["tinted takes the hue", { col: 1, hue: 0.5 }, [112, 255, 255]],
    ["a hue above 1 is reduced into 0 to 1", { col: 1, hue: 2 }, [255, 112, 112]]
  ];
  for (const [name, obj, rgb] of colours) {
    it(name, async function () {
      const seen = await session.evaluate(function (S) {
        __layers.picture(320, 180, function (ctx, W, H) { ctx.fillStyle = "#000"; ctx.fillRect(0, 0, W, H); });
        __layers.run("drawScope", S);
        // The most opaque pixel of the line canvas has the stroke colour.
        const data = scopeOC.getContext("2d").getImageData(0, 0, scopeOC.width, scopeOC.height).data;
        let best = 0;
        for (let i = 3; i < data.length; i += 4) if (data[i] > data[best + 3]) best = i - 3;
        return [data[best], data[best + 1], data[best + 2], data[best + 3]];
      }, scopeState(Object.assign({ size: 1 }, obj)));
      assert.equal(seen[3], 255);
      seen.slice(0, 3).forEach(function (value, i) { assert.ok(Math.abs(value - rgb[i]) <= 2, JSON.stringify(seen) + " vs " + rgb); });
    });
  }

  it("grain punches out about half of the line pixels, the same for the same clock and new 30 times a second", async function () {
    const result = await session.evaluate(function (states) {
      const lines = function (S) {
        __layers.picture(320, 180);
        __layers.run("drawScope", S);
        const data = scopeOC.getContext("2d").getImageData(0, 0, scopeOC.width, scopeOC.height).data;
        let solid = 0;
        const holes = [];
        for (let i = 3; i < data.length; i += 4) {
          if (data[i] > 128) solid++;
          holes.push(data[i] > 128 ? 1 : 0);
        }
        return { solid: solid, print: holes.join(""), picture: __layers.fingerprint() };
      };
      return states.map(lines);
    }, [scopeState({ grain: 0 }), scopeState({ grain: 1 }), scopeState({ grain: 1 }),
      Object.assign(scopeState({ grain: 1 }), { logo: { time: 2.05 } })]);
    const [clean, grained, again, later] = result;
    const ratio = grained.solid / clean.solid;
    assert.ok(ratio > 0.35 && ratio < 0.65, "kept " + ratio);
    assert.equal(again.print, grained.print);
    assert.equal(again.picture, grained.picture);
    assert.notEqual(later.print, grained.print);
  });

  it("glows as with the engine's canvas filter when the page filters itself", async function () {
    const result = await session.evaluate(function (S) {
      return __layers.fallbackDifference("drawScope", S, 320, 180);
    }, scopeState({ glow: 1, kick: 1 }));
    assert.ok(result.mean < 0.5 && result.max <= 20, JSON.stringify(result));
  });
});
