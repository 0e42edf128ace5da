// Festival lasers, spectrum bars and the red/cyan glasses: nothing and no
// work while off, the beam colours, where beams start, the one-beam fan,
// strobe beams that are off, the spectrum strip's place and its sinking peak
// caps, the glasses' burst timing and channel shifts, crafted counts, and a
// live frame against its replay for each.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { layerPage } = require("./support/layers");
const { installStateTools } = require("./support/frame-states");

const session = layerPage(installStateTools);

function laser(changes) {
  return Object.assign({ on: true, pat: 0, n: 4, t: 0, w: 1, glow: 0, haze: 0, ori: 0, pal: 0, hue: 0.5, beat: 0, kick: 0 }, changes);
}

function spectrum(changes, level) {
  const bands = new Array(48).fill(level === undefined ? 0.5 : level);
  return Object.assign({ on: true, h: 0.28, pal: 0, glow: 0, line: false, time: 0, bars: bands, peaks: bands, lag: bands }, changes);
}

// Draws each frame state with `entry` on a fresh 320 x 180 test picture;
// returns what changed, the calls made to the named functions and, at the
// given points, the alpha of the lasers' own canvas.
function draw(entry, states, names, points) {
  return session.evaluate(function (a) {
    return a.states.map(function (S) {
      __layers.picture(320, 180);
      const calls = __states.calls(a.names, function () { __layers.run(a.entry, S); });
      const found = __layers.changes(0);
      const alpha = (a.points || []).map(function (p) {
        return lsCanvas.getContext("2d").getImageData(Math.round(p[0]), Math.round(p[1]), 1, 1).data[3];
      });
      return { count: found.count, box: found.box, calls: calls, alpha: alpha };
    });
  }, { entry: entry, states: states, names: names || [], points: points || null });
}

describe("switched off", function () {
  // Layer, frame state with everything strong but the layer off, the page
  // functions it must not touch.
  const cases = [
    ["lasers", "drawLasers", { laser: laser({ on: false, glow: 1, haze: 1, n: 40 }), spec: spectrum({}) }],
    ["spectrum bars", "drawSpectrum", { spec: spectrum({ on: false, glow: 1, line: true }) }],
    ["glasses", "applyAnaglyph", { ana: { on: false, amount: 1, mode: 0, kick: 1, time: 0 } }],
    ["lasers without a record", "drawLasers", {}]
  ];
  for (const [name, entry, S] of cases) {
    it(name + ": nothing drawn, nothing computed", async function () {
      const names = ["hash1", "fltCv", "specVal", "copyPicture", "halfCopy"];
      const [found] = await draw(entry, [S], names);
      assert.equal(found.count, 0);
      assert.deepEqual(names.map(function (name) { return found.calls[name]; }), [0, 0, 0, 0, 0]);
    });
  }
});

describe("lasers", function () {
  it("beam colours by palette", async function () {
    // Palette, beam i of n, custom hue → [hue in degrees, saturation %].
    const cases = [[0, 2, 12, 0, [0, 100]], [4, 0, 12, 0, [275, 100]], [5, 3, 12, 0, [90, 100]], [5, 0, 1, 0, [0, 100]],
      [6, 4, 12, 0, [125, 100]], [7, 6, 12, 0, [300, 100]], [8, 5, 12, 0, [0, 0]],
      [9, 0, 12, 0.5, [172, 100]], [9, 1, 12, 0.5, [180, 100]], [9, 5, 12, 0.5, [188, 100]], [9, 1, 12, 1, [360, 100]]];
    const seen = await session.evaluate(function (list) {
      return list.map(function (c) { return lsColor(c[0], c[1], c[2], c[3]); });
    }, cases);
    assert.deepEqual(seen, cases.map(function (c) { return c[4]; }));
  });

  // Origin → whether each of four beams in a row starts at the top edge:
  // its source dot sits at its place in the row, just above the top edge or
  // just below the bottom one.
  const origins = [["top", 0, [true, true, true, true]], ["bottom", 1, [false, false, false, false]],
    ["both", 2, [true, false, true, false]]];
  for (const [name, ori, tops] of origins) {
    it("beams from the " + name, async function () {
      const [found] = await draw("drawLasers", [{ laser: laser({ ori: ori }) }], ["ctx.arc"]);
      const w = 1.4;
      assert.deepEqual(found.calls.args["ctx.arc"], tops.map(function (top, i) { return [320 * (i + 0.5) / 4, top ? -w : 180 + w]; }));
    });
  }

  it("a fan of one beam starts in the middle and still sways with the clock and the kick", async function () {
    const angles = await session.evaluate(function () {
      return [[0, 0], [2, 0], [0, 1]].map(function (c) {
        return 0.12 * Math.sin(1.3 * c[0] + 6.28 * hash1(0)) + 0.5 * Math.sin(0.5 * c[0]) + 0.5 * c[1] * (hash1(3) - 0.5);
      });
    });
    const states = [[0, 0], [2, 0], [0, 1]].map(function (c) { return { laser: laser({ pat: 1, n: 1, t: c[0], kick: c[1], beat: 1 }) }; });
    const along = function (a) { return [160 + 120 * Math.sin(a), -3.6 + 120 * Math.cos(a)]; };
    const found = await draw("drawLasers", states, ["ctx.arc"], angles.map(along));
    found.forEach(function (f, i) {
      assert.equal(f.calls["ctx.arc"], 1);
      assert.ok(f.alpha[i] > 100, "state " + i + " lit along its angle: " + f.alpha);
      for (let j = 0; j < 3; j++) if (Math.abs(angles[j] - angles[i]) > 0.1) assert.ok(f.alpha[j] < 50, "state " + i + " not along " + j);
    });
  });

  it("strobe beams that are off draw nothing; about a third are off", async function () {
    const states = [];
    for (let s = 0; s < 40; s++) states.push({ laser: laser({ pat: 4, n: 40, t: s / 5 + 0.01 }) });
    const found = await draw("drawLasers", states, ["ctx.arc", "ctx.stroke"]);
    const expected = await session.evaluate(function () {
      const on = [];
      for (let s = 0; s < 40; s++) {
        let n = 0;
        for (let i = 0; i < 40; i++) if (hash1(13 * s + i + 3) > 0.35) n++;
        on.push(n);
      }
      return on;
    });
    assert.deepEqual(found.map(function (f) { return f.calls["ctx.arc"]; }), expected);
    assert.deepEqual(found.map(function (f) { return f.calls["ctx.stroke"]; }), expected.map(function (n) { return 3 * n; }));
    const off = 1 - expected.reduce(function (a, b) { return a + b; }, 0) / 1600;
    assert.ok(off > 0.28 && off < 0.42, String(off));
  });

  it("a crafted beam count draws 40 beams at most", async function () {
    const found = await draw("drawLasers", [{ laser: laser({ n: 1e9 }) }, { laser: laser({ n: -7 }) }], ["ctx.arc"]);
    assert.deepEqual(found.map(function (f) { return f.calls["ctx.arc"]; }), [40, 1]);
  });
});

describe("spectrum bars", function () {
  // Height → the strip's rows: bar area max(8, round(180 h)) plus round(5.4).
  for (const h of [0.08, 0.28, 0.6]) {
    it("a strip " + h + " of the picture high stands on the bottom edge", async function () {
      const [found] = await draw("drawSpectrum", [{ spec: spectrum({ h: h }) }]);
      const hh = Math.max(8, Math.round(180 * h));
      const [, y0, , y1] = found.box;
      assert.equal(y1, 179);
      assert.ok(y0 >= 180 - hh - 5 && y0 <= 180 - 0.5 * hh, "top " + y0 + " for a bar area of " + hh);
    });
  }

  it("peak caps sit above the peaks and sink with them; nothing is left once bars and peaks are down", async function () {
    const cap = function (peak, line) {
      return { spec: spectrum({ h: 0.5, line: line, peaks: new Array(48).fill(peak) }, 0) };
    };
    // 0.32 per second: one second after 0.8 the peaks stand at 0.48.
    const found = await draw("drawSpectrum", [cap(0.8, false), cap(0.48, false), cap(0.02, false), cap(0, true)]);
    const hh = 90;
    assert.ok(Math.abs(found[0].box[1] - (180 - 0.8 * hh - 2)) <= 1, JSON.stringify(found[0].box));
    assert.ok(Math.abs(found[1].box[1] - found[0].box[1] - 0.32 * hh) <= 1, found[0].box[1] + " then " + found[1].box[1]);
    assert.equal(found[2].count, 0);
    // With the bars at 0 the contour lines lie along the bottom.
    assert.ok(found[3].box[1] >= 170, JSON.stringify(found[3].box));
  });
});

describe("glasses", function () {
  // How far the red image moves left and the cyan image right: the red
  // channel is empty in the last d columns and the green and blue channels in
  // the first d, on a 180-pixel-high picture (d = max(1, 4.5 · amount · e)).
  function shiftOf(ana) {
    return session.evaluate(function (A) {
      __layers.picture(320, 180);
      __layers.run("applyAnaglyph", { ana: A });
      const row = paint.getImageData(0, 5, 320, 1).data;
      let red = 0;
      while (red < 40 && row[4 * (319 - red)] === 0) red++;
      let cyan = 0;
      while (cyan < 40 && row[4 * cyan + 1] === 0 && row[4 * cyan + 2] === 0) cyan++;
      return [red, cyan];
    }, Object.assign({ on: true, amount: 0.5, mode: 0, kick: 0, time: 0 }, ana));
  }

  const shifts = [["always, strength 0: still 1 pixel", { amount: 0 }, 1], ["always, strength 2/3", { amount: 2 / 3 }, 3],
    ["on the kick, kick 0.4", { mode: 1, kick: 0.4, amount: 8 / 9 }, 2], ["in a burst, at its peak", { mode: 2, time: 5.35, amount: 2 / 3 }, 3]];
  for (const [name, ana, d] of shifts) {
    it(name + ": " + d + " pixels", async function () {
      assert.deepEqual(await shiftOf(ana), [d, d]);
    });
  }

  it("bursts swell for 0.7 s of every 5 s of page clock and are idle otherwise", async function () {
    const times = [[0.35, true], [0.001, false], [0.69, true], [0.8, false], [3, false], [4.99, false], [5.2, true], [-4.7, true]];
    const found = await draw("applyAnaglyph", times.map(function (t) { return { ana: { on: true, amount: 1, mode: 2, kick: 0, time: t[0] } }; }));
    assert.deepEqual(found.map(function (f) { return f.count > 0; }), times.map(function (t) { return t[1]; }));
  });
});

describe("replay", function () {
  const layers = [["lasers", "Korvanel laser", "drawLasers", { laserOn: true, laserPattern: "cross" }],
    ["spectrum bars", "Korvanel spectrum", "drawSpectrum", { specOn: true }],
    ["glasses", "Korvanel 3d", "applyAnaglyph", { anaOn: true, anaMode: "kick" }]];
  for (const [name, label, entry, controls] of layers) {
    it(name + ": a live frame and the same frame state drawn again later give the same picture", async function () {
      const result = await session.evaluate(function (a) {
        return __states.liveAndReplayed({ controls: a[1], label: a[0], entry: a[2], frames: 16, kicks: [2, 8, 12], at: 13, size: [320, 180] });
      }, [label, controls, entry]);
      assert.ok(result.changed > 500, JSON.stringify(result));
      assert.equal(result.replayed, result.live);
    });
  }
});
