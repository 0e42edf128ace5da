// The shader effect layers on the WebGL canvas: volume clouds, flame wall
// and chrome object. Each one on against off on known frame states (what it
// changes and what it must leave alone), the flame wall's threshold, the
// eclipse's see-through core, clouds at opacity 0, custom hues of exactly 1,
// every object shape, the rings adding light only, the flame and cloud
// colours, repeatability, no WebGL work while off, crafted values held to
// their controls' ranges, layers that cannot be built and a lost context.
// Software WebGL is slow for these shaders: small canvases, single frames.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const { neutralState, drawingHelpers } = require("./support/frames");

const W = 160;
const H = 90;

// One page serves every test that leaves the layers working; the failure
// tests open their own.
let browser;
let shared;
before(async function () {
  browser = await launch({ asBrowser: true });
  shared = await open();
});
after(async function () {
  await shared.close();
  await browser.close();
});

function cloud(changes) {
  return Object.assign({ on: true, mode: 0, col: 0, hue: 0.05, dens: 1, sc: 1.6, t: 3, light: 1, beat: 0.7, op: 0.9, size: 1, kick: 1, seed: 3 },
    changes || {});
}

function flames(changes) {
  return Object.assign({ fiOn: 1, fiFlames: 0.6, fiColor: 0, fiHue: 0.1, fiWind: 0.1, fiBeat: 0.6, fiT: 4, kick: 0.5 }, changes || {});
}

function object(changes) {
  return Object.assign({ on: true, shape: 0, size: 0.7, morph: 0.5, glow: 0.6, rotY: 0.6, rotX: 0.2, time: 2, hue: 0.6, col: 0, x: 0, y: 0, kick: 0.5 },
    changes || {});
}

// Page-side helpers besides the drawing helpers: the errors logged, and a
// comparison of two pictures of the canvas size.
function installHelpers() {
  window.__errors = [];
  const error = console.error;
  console.error = function (label) {
    window.__errors.push(String(label));
    return error.apply(console, arguments);
  };
  // Pixels of `after` that differ from `before`, inside and outside the box
  // [x0, y0, x1, y1] (inside when no box is given); pixels where any
  // channel got darker; the largest change outside the box; the summed
  // brightness gained inside the box; and the mean colour of the changed pixels.
  window.__compare = function (before, after, box) {
    const w = output.width;
    const result = { inside: 0, outside: 0, darker: 0, largestOutside: 0, gained: 0, mean: [0, 0, 0] };
    for (let i = 0; i < before.length; i += 4) {
      const x = (i / 4) % w;
      const y = Math.floor(i / 4 / w);
      const inBox = !box || (x >= box[0] && x < box[2] && y >= box[1] && y < box[3]);
      let change = 0;
      let darker = false;
      for (let c = 0; c < 3; c++) {
        change = Math.max(change, Math.abs(after[i + c] - before[i + c]));
        if (after[i + c] < before[i + c]) darker = true;
        if (inBox) result.gained += after[i + c] - before[i + c];
      }
      if (darker) result.darker++;
      if (change === 0) continue;
      if (inBox) {
        result.inside++;
        for (let c = 0; c < 3; c++) result.mean[c] += after[i + c];
      } else {
        result.outside++;
        result.largestOutside = Math.max(result.largestOutside, change);
      }
    }
    if (result.inside > 0) result.mean = result.mean.map(function (v) { return v / result.inside; });
    return result;
  };
  window.__glLeftAsFound = function () {
    return gl.getParameter(gl.CURRENT_PROGRAM) === prog && !gl.isEnabled(gl.BLEND) && !gl.isEnabled(gl.DEPTH_TEST) &&
      gl.getParameter(gl.ARRAY_BUFFER_BINDING) === buffer && gl.getParameter(gl.ACTIVE_TEXTURE) === gl.TEXTURE0 &&
      gl.getError() === gl.NO_ERROR;
  };
}

async function open() {
  const session = await openPage(browser, { draw: true });
  await session.evaluate(drawingHelpers);
  await session.evaluate(installHelpers);
  return session;
}

// The plain picture with the given layer records.
function state(session, records) {
  return neutralState(session, {}, records);
}

describe("on against off", function () {
  // Layer records, a box (pixels) that holds every change, pixels that must
  // stay as they are, pixels that must change, and whether the layer only
  // adds light.
  const eclipseRing = [80 + Math.round(0.2 * 45), 45];
  const cases = [
    ["storm tunnel (hollow along the view axis)", { cloud: cloud() }, null, [[79, 44], [80, 45], [81, 46]], [[10, 10], [150, 80]], false],
    ["billowing cloud", { cloud: cloud({ mode: 1 }) }, null, [], [[80, 45]], false],
    ["shock discs", { cloud: cloud({ mode: 2 }) }, null, [], [], false],
    ["eclipse (its core shows the picture)", { cloud: cloud({ mode: 3, kick: 0 }) }, null, [[80, 45], [78, 43], [83, 47]], [eclipseRing], false],
    ["flame wall (along the bottom)", { fx4: flames() }, null, [], [[40, 88], [120, 88]], true],
    ["chrome object (inside its square)", { obj: object() }, [41, 6, 120, 85], [], [[80, 45]], false],
    ["object moved to the right and down", { obj: object({ x: 0.3, y: 0.2, size: 0.4 }) }, [104, 39, 152, 88], [[80, 45]], [[128, 63]], false],
    ["rings (light only)", { obj: object({ shape: 7, glow: 1, kick: 1 }) }, null, [[80, 45]], [], true]
  ];

  it("changes the picture where the layer draws and nothing it should leave alone", async function () {
    const session = shared;
    const off = await state(session, {});
    const results = await session.evaluate(function (args) {
      __size(args[2], args[3]);
      const plain = __draw(args[0]);
      return args[1].map(function (row) {
        const drawn = __draw(Object.assign({}, args[0], row[1]));
        const pixel = function (p) { return drawn.slice(4 * (p[1] * output.width + p[0]), 4 * (p[1] * output.width + p[0]) + 3); };
        const plainPixel = function (p) { return plain.slice(4 * (p[1] * output.width + p[0]), 4 * (p[1] * output.width + p[0]) + 3); };
        return {
          compare: __compare(plain, drawn, row[2]),
          kept: row[3].map(function (p) { return pixel(p).join() === plainPixel(p).join(); }),
          changed: row[4].map(function (p) { return pixel(p).join() !== plainPixel(p).join(); }),
          leftAsFound: __glLeftAsFound()
        };
      }).concat([window.__errors]);
    }, [off, cases, W, H]);
    assert.deepEqual(results.pop(), [], "errors logged");
    results.forEach(function (result, i) {
      const [name, , box, kept, changed, lightOnly] = cases[i];
      assert.ok(result.compare.inside > 200, name + ": only " + result.compare.inside + " pixels changed");
      if (box) assert.equal(result.compare.outside, 0, name + ": pixels changed outside " + box);
      assert.deepEqual(result.kept, kept.map(function () { return true; }), name + ": a pixel it must leave changed");
      assert.deepEqual(result.changed, changed.map(function () { return true; }), name + ": a pixel it must draw did not change");
      if (lightOnly) assert.equal(result.compare.darker, 0, name + ": darkened " + result.compare.darker + " pixels");
      assert.ok(result.leftAsFound, name + ": the shared WebGL state was not handed back");
    });
  });

  it("keeps the flame wall's light near the bottom", async function () {
    const session = shared;
    const S = await state(session, { fx4: flames() });
    const result = await session.evaluate(function (args) {
      __size(args[1], args[2]);
      const plain = __draw(Object.assign({}, args[0], { fx4: null }));
      const drawn = __draw(args[0]);
      return [__compare(plain, drawn, [0, 0, args[1], Math.round(args[2] / 3)]), __compare(plain, drawn, [0, Math.round(2 * args[2] / 3), args[1], args[2]])];
    }, [S, W, H]);
    // The top third gets only the faint glow (a level or two), the bottom
    // third the flames.
    assert.ok(result[0].gained <= 3 * 3 * W * H / 3, "top third gained " + result[0].gained);
    assert.ok(result[1].gained > 40 * 3 * W * H / 3 * 0.2, "bottom third gained only " + result[1].gained);
  });
});

describe("edge cases", function () {
  it("skips the flame wall below 1 % flame height and while the fire is off, with no WebGL work", async function () {
    const session = shared;
    const S = await state(session, {});
    const cases = [[0.009, 1, false], [0, 1, false], [0.01, 1, true], [0.6, 0, false]];
    const results = await session.evaluate(function (args) {
      __size(args[2], args[3]);
      const plain = __draw(args[0]);
      return args[1].map(function (row) {
        const S = Object.assign({}, args[0], { fx4: { fiOn: row[1], fiFlames: row[0], fiColor: 0, fiHue: 0, fiWind: 0, fiBeat: 1, fiT: 2, kick: 1 } });
        const calls = __countGlCalls(function () { fireGL(S); });
        return [calls > 0, __largestDifference(plain, __draw(S)) > 0];
      });
    }, [S, cases, W, H]);
    assert.deepEqual(results, cases.map(function (row) { return [row[2], row[2]]; }));
  });

  it("shows the picture through the eclipse's core at any density and size", async function () {
    const session = shared;
    const S = await state(session, {});
    // Size, density → the core's radius in pixels of a 90 pixel high canvas
    // (0.185 size-scaled units of half the height).
    const cases = [[1, 0.2], [1, 1], [1, 3], [2, 3], [0.4, 3]];
    const results = await session.evaluate(function (args) {
      __size(args[2], args[3]);
      const plain = __draw(args[0]);
      return args[1].map(function (row) {
        const drawn = __draw(Object.assign({}, args[0], { cloud: { on: true, mode: 3, col: 1, hue: 0, dens: row[1], sc: 1, t: 5, light: 2, beat: 1, op: 1, size: row[0], kick: 0, seed: 4 } }));
        const radius = 0.18 * row[0] * args[3] / 2;
        let inside = 0;
        let changedInside = 0;
        let changedOutside = 0;
        for (let y = 0; y < args[3]; y++) {
          for (let x = 0; x < args[2]; x++) {
            const r = Math.hypot(x + 0.5 - args[2] / 2, y + 0.5 - args[3] / 2);
            const i = 4 * (y * args[2] + x);
            const changed = drawn[i] !== plain[i] || drawn[i + 1] !== plain[i + 1] || drawn[i + 2] !== plain[i + 2];
            if (r < radius) {
              inside++;
              if (changed) changedInside++;
            } else if (changed) {
              changedOutside++;
            }
          }
        }
        return [inside > 0, changedInside, changedOutside > 0];
      });
    }, [S, cases, W, H]);
    results.forEach(function (result, i) {
      assert.deepEqual(result, [true, 0, true], "size " + cases[i][0] + ", density " + cases[i][1]);
    });
  });

  it("adds nothing with clouds at opacity 0 in any mode", async function () {
    const session = shared;
    const S = await state(session, {});
    const results = await session.evaluate(function (args) {
      __size(args[1], args[2]);
      const plain = __draw(args[0]);
      return [0, 1, 2, 3].map(function (mode) {
        const S = Object.assign({}, args[0], { cloud: { on: true, mode: mode, col: 1, hue: 0, dens: 3, sc: 1, t: 5, light: 2, beat: 1, op: 0, size: 1, kick: 1, seed: 4 } });
        const nothing = __largestDifference(plain, __draw(S));
        S.cloud.op = 0.05;
        return [nothing, __largestDifference(plain, __draw(S)) > 0];
      });
    }, [S, W, H]);
    assert.deepEqual(results, [[0, true], [0, true], [0, true], [0, true]]);
  });

  it("draws a custom hue of exactly 1 as a hue of 0", async function () {
    const session = shared;
    const S = await state(session, {});
    const result = await session.evaluate(function (args) {
      __size(args[1], args[2]);
      const look = function (hue) {
        return __draw(Object.assign({}, args[0], {
          cloud: { on: true, mode: 3, col: 6, hue: hue, dens: 1, sc: 1, t: 5, light: 0, beat: 0, op: 1, size: 1, kick: 0, seed: 0 },
          fx4: { fiOn: 1, fiFlames: 1, fiColor: 4, fiHue: hue, fiWind: 0, fiBeat: 0, fiT: 2, kick: 0 }
        }));
      };
      const one = look(1);
      return [__largestDifference(look(0), one), __largestDifference(look(0.5), one) > 0];
    }, [S, W, H]);
    assert.deepEqual(result, [0, true]);
  });
});

describe("chrome object", function () {
  it("draws each of the seven shapes inside its square and leaves the scope shapes alone", async function () {
    const session = shared;
    const S = await state(session, {});
    const results = await session.evaluate(function (args) {
      __size(args[1], args[2]);
      const plain = __draw(args[0]);
      const shapes = [];
      for (let shape = 0; shape < 14; shape++) {
        const S = Object.assign({}, args[0], { obj: { on: true, shape: shape, size: 0.7, morph: 0.8, glow: 0, rotY: 0.5, rotX: 0.3, time: 1.7, hue: 0.3, col: 1, x: 0, y: 0, kick: 0.3 } });
        let drew = null;
        const calls = __countGlCalls(function () { drew = objDraw(S); });
        const compare = __compare(plain, __draw(S), [41, 6, 120, 85]);
        shapes.push([shape, drew, calls > 0, compare.inside > 100, compare.outside, __glLeftAsFound()]);
      }
      return shapes.concat([window.__errors]);
    }, [S, W, H]);
    assert.deepEqual(results.pop(), []);
    results.forEach(function (row) {
      const raymarched = row[0] < 7;
      // The scope shapes (8 and up) belong to the scope layer, which may
      // draw them: the chrome object makes no WebGL call for them.
      const expected = row[0] < 8 ? [row[0], true, true, true, raymarched ? 0 : row[4], true] : [row[0], false, false, row[3], row[4], true];
      assert.deepEqual(row, expected, "shape " + row[0]);
    });
  });

  it("colours a tinted object by its hue, keeps chrome neutral, and clips the largest size at the canvas", async function () {
    const session = shared;
    const S = await state(session, {});
    // Colour mode, hue, size → the colour that must lead.
    const cases = [[1, 0, 0.7, "red"], [1, 0.62, 0.7, "blue"], [2, 0.33, 0.7, "green"], [1, 0, 1.4, "red"]];
    const results = await session.evaluate(function (args) {
      __size(args[2], args[3]);
      upload((function () {
        const c = document.createElement("canvas");
        c.width = 16;
        c.height = 16;
        const x = c.getContext("2d");
        x.fillStyle = "#000";
        x.fillRect(0, 0, 16, 16);
        return c;
      })());
      const plain = __draw(args[0]);
      const chrome = __compare(plain, __draw(Object.assign({}, args[0], { obj: { on: true, shape: 6, size: 0.7, morph: 0, glow: 0, rotY: 0.4, rotX: 0.3, time: 0, hue: 0, col: 0, x: 0, y: 0, kick: 0 } })));
      const means = [chrome.mean].concat(args[1].map(function (row) {
        const S = Object.assign({}, args[0], { obj: { on: true, shape: 6, size: row[2], morph: 0, glow: 0, rotY: 0.4, rotX: 0.3, time: 0, hue: row[1], col: row[0], x: 0, y: 0, kick: 0 } });
        return __compare(plain, __draw(S)).mean;
      }));
      upload(defaultPicture());
      return means;
    }, [S, cases, W, H]);
    const chrome = results.shift();
    assert.ok(Math.max.apply(null, chrome) - Math.min.apply(null, chrome) < 40, "chrome is not neutral: " + chrome);
    results.forEach(function (mean, i) {
      const lead = ["red", "green", "blue"].indexOf(cases[i][3]);
      const others = [0, 1, 2].filter(function (c) { return c !== lead; });
      assert.ok(others.every(function (c) { return mean[lead] > mean[c] + 20; }), cases[i].join() + ": mean colour " + mean);
    });
  });

  it("rings add light only, in white for chrome and in colour when tinted, brighter with the kick's glow", async function () {
    const session = shared;
    const S = await state(session, {});
    const results = await session.evaluate(function (args) {
      __size(args[1], args[2]);
      const plain = __draw(args[0]);
      const ring = function (col, glow) {
        return __compare(plain, __draw(Object.assign({}, args[0], { obj: { on: true, shape: 7, size: 0.8, morph: 0.5, glow: glow, rotY: 0.3, rotX: 0.2, time: 1, hue: 0, col: col, x: 0, y: 0, kick: 1 } })));
      };
      return [ring(0, 0), ring(0, 1), ring(1, 0)];
    }, [S, W, H]);
    const [white, glowing, tinted] = results;
    for (const r of results) assert.equal(r.darker, 0, "a ring darkened the picture");
    assert.ok(glowing.gained > 1.2 * white.gained, "the glow pass adds light: " + white.gained + " / " + glowing.gained);
    // Over the same picture, white points add to every channel alike; the
    // tinted rings (hues 0, 0.12, 0.24: red to yellow) add no blue.
    assert.ok(tinted.gained < white.gained, "tinted rings add less light than white ones");
  });
});

describe("colours", function () {
  it("gives the flame and cloud palettes, custom from the pure hue colour", async function () {
    const session = shared;
    const result = await session.evaluate(function () {
      const fire = function (choice, hue) { return fireCols({ fiColor: choice, fiHue: hue }).map(function (c) { return c.slice(); }); };
      const clouds = function (choice, hue) { return cloudCols(choice, hue).map(function (c) { return c.slice(); }); };
      return {
        fire: [0, 1, 2, 3].map(function (i) { return fire(i, 0.5); }),
        fireCustom: [0, 1, 1 / 3, 0.5, 0.75].map(function (hue) { return fire(4, hue); }),
        fireCrafted: [fire(1.4, 0), fire(-3, 0), fire(NaN, 0), fire(99, 7), fire(4, NaN)],
        clouds: [0, 1, 2, 3, 4, 5].map(function (i) { return clouds(i, 0); }),
        cloudCustom: [0, 1, 0.5].map(function (hue) { return clouds(6, hue); }),
        hues: [0, 1 / 12, 0.25, 0.5, 0.75, 11 / 12, 1, -0.25, 2.5, NaN, Infinity].map(function (hue) { return hueColor(hue); })
      };
    });
    // The six sectors, a hue of 1 in sector 0, hues outside 0 to 1 wrapped,
    // and no number as 0.
    assert.deepEqual(result.hues.map(function (v) { return v.map(function (c) { return Math.round(c * 1e6) / 1e6; }); }), [
      [1, 0, 0], [1, 0.5, 0], [0.5, 1, 0], [0, 1, 1], [0.5, 0, 1], [1, 0, 0.5], [1, 0, 0], [0.5, 0, 1], [0, 1, 1], [1, 0, 0], [1, 0, 0]
    ]);
    const close = function (actual, expected, label) {
      assert.equal(JSON.stringify(actual.map(function (c) { return c.map(function (v) { return Math.round(v * 1e6) / 1e6; }); })), JSON.stringify(expected), label);
    };
    const FIRE = [
      [[0.55, 0.04, 0], [1, 0.42, 0.04], [1, 0.88, 0.5]],
      [[0, 0.06, 0.5], [0.1, 0.42, 1], [0.72, 0.92, 1]],
      [[0, 0.32, 0.05], [0.2, 1, 0.25], [0.85, 1, 0.7]],
      [[0.26, 0, 0.42], [0.72, 0.16, 1], [1, 0.8, 1]]
    ];
    FIRE.forEach(function (expected, i) { close(result.fire[i], expected, "flame palette " + i); });
    // Custom: middle 0.2 + 0.8 v, dark 0.3 middle, hot 0.35 middle + 0.65 (to 6 places).
    const custom = function (v) {
      const middle = v.map(function (c) { return 0.2 + 0.8 * c; });
      const colours = [middle.map(function (c) { return 0.3 * c; }), middle, middle.map(function (c) { return 0.35 * c + 0.65; })];
      return colours.map(function (c) { return c.map(function (x) { return Math.round(x * 1e6) / 1e6; }); });
    };
    const hues = [[1, 0, 0], [1, 0, 0], [0, 1, 0], [0, 1, 1], [0.5, 0, 1]];
    hues.forEach(function (v, i) { close(result.fireCustom[i], custom(v), "custom flame hue " + i); });
    // Out of range: the nearest choice, the nearest hue.
    close(result.fireCrafted[0], FIRE[1], "choice 1.4");
    close(result.fireCrafted[1], FIRE[0], "choice -3");
    close(result.fireCrafted[2], FIRE[0], "choice NaN");
    close(result.fireCrafted[3], custom([1, 0, 0]), "choice 99, hue 7");
    close(result.fireCrafted[4], custom([1, 0, 0]), "hue NaN");
    const CLOUDS = [
      [[0.32, 0.015, 0.01], [1, 0.32, 0.05]],
      [[0.1, 0.1, 0.11], [0.95, 0.95, 1]],
      [[0.015, 0.05, 0.22], [0.3, 0.55, 1]],
      [[0.13, 0.015, 0.22], [0.78, 0.3, 1]],
      [[0.015, 0.15, 0.04], [0.35, 1, 0.4]],
      [[0.22, 0.09, 0], [1, 0.75, 0.2]]
    ];
    CLOUDS.forEach(function (expected, i) { close(result.clouds[i], expected, "cloud palette " + i); });
    // Custom: bright 0.25 + 0.75 v, dark 0.18 bright.
    const cloudCustom = function (v) {
      const bright = v.map(function (c) { return Math.round((0.25 + 0.75 * c) * 1e6) / 1e6; });
      return [bright.map(function (c) { return Math.round(0.18 * c * 1e6) / 1e6; }), bright];
    };
    close(result.cloudCustom[0], cloudCustom([1, 0, 0]), "custom cloud hue 0");
    close(result.cloudCustom[1], cloudCustom([1, 0, 0]), "custom cloud hue 1");
    close(result.cloudCustom[2], cloudCustom([0, 1, 1]), "custom cloud hue 0.5");
  });
});

describe("frame states", function () {
  it("draws the same state twice alike with every layer on", async function () {
    const session = shared;
    const S = await state(session, { cloud: cloud({ mode: 1 }), fx4: flames({ fiColor: 4, fiHue: 0.7 }), obj: object({ shape: 5, col: 2 }) });
    const result = await session.evaluate(function (args) {
      __size(args[1], args[2]);
      const first = __draw(args[0]);
      const second = __draw(args[0]);
      const rings = Object.assign({}, args[0], { obj: Object.assign({}, args[0].obj, { shape: 7 }) });
      return [__largestDifference(first, second), __largestDifference(__draw(rings), __draw(rings)), window.__errors];
    }, [S, W, H]);
    assert.deepEqual(result, [0, 0, []]);
  });

  it("makes no WebGL call for a layer that is off", async function () {
    const session = shared;
    const S = await state(session, { cloud: cloud({ on: false }), fx4: flames({ fiOn: 0 }), obj: object({ on: false }) });
    const calls = await session.evaluate(function (S) {
      // Built once, so that nothing is left to make on the first use.
      const on = Object.assign({}, S, { cloud: Object.assign({}, S.cloud, { on: true, mode: 3 }), fx4: Object.assign({}, S.fx4, { fiOn: 1 }), obj: Object.assign({}, S.obj, { on: true }) });
      __size(32, 18);
      cloudDraw(on);
      fireGL(on);
      objDraw(on);
      return [
        __countGlCalls(function () { cloudDraw(S); }),
        __countGlCalls(function () { fireGL(S); }),
        __countGlCalls(function () { objDraw(S); }),
        __countGlCalls(function () { cloudDraw({}); fireGL({}); objDraw({}); })
      ];
    }, S);
    assert.deepEqual(calls, [0, 0, 0, 0]);
  });

  it("holds crafted values to their controls' ranges: the same picture as the nearest allowed values, and the layers stay on", async function () {
    const session = shared;
    const S = await state(session, {});
    // Crafted record → the record of the nearest allowed values.
    const cases = [
      ["clouds", { cloud: { on: true, mode: 7.6, col: -2, hue: 5, dens: 1e9, sc: NaN, t: Infinity, light: -1, beat: 2, op: 40, size: 0, kick: 9, seed: NaN } },
        { cloud: { on: true, mode: 3, col: 0, hue: 1, dens: 3, sc: 0.5, t: 0, light: 0, beat: 1, op: 1, size: 0.4, kick: 1, seed: 0 } }],
      ["flames", { fx4: { fiOn: 1, fiFlames: 50, fiColor: 1.4, fiHue: -4, fiWind: -9, fiBeat: 3, fiT: NaN, kick: 5 } },
        { fx4: { fiOn: 1, fiFlames: 1, fiColor: 1, fiHue: 0, fiWind: -1, fiBeat: 1, fiT: 0, kick: 1 } }],
      ["object", { obj: { on: true, shape: 6.4, size: 1e6, morph: 7, glow: -1, rotY: NaN, rotX: 0.2, time: 1, hue: 3.25, col: 9, x: 3, y: -3, kick: 2 } },
        { obj: { on: true, shape: 6, size: 1.4, morph: 1, glow: 0, rotY: 0, rotX: 0.2, time: 1, hue: 0.25, col: 2, x: 0.5, y: -0.4, kick: 1 } }]
    ];
    const results = await session.evaluate(function (args) {
      __size(args[2], args[3]);
      const out = args[1].map(function (row) {
        const crafted = __draw(Object.assign({}, args[0], row[1]));
        const allowed = __draw(Object.assign({}, args[0], row[2]));
        return __largestDifference(crafted, allowed);
      });
      // A saved state or preset reaches the layers through the controls,
      // which keep their ranges too.
      const extreme = { cloudDensity: 1e9, cloudSize: -5, cloudOpacity: 40, fiFlames: 1e9, objSize: 1e9, objX: -7, objShape: "nonsense" };
      applyParameterSnapshot(extreme);
      const controls = Object.keys(extreme).map(function (id) { return $(id).value; });
      return [out, [cloudGL.ok, fireGLo.ok, objGL.ok], controls, window.__errors];
    }, [S, cases, W, H]);
    assert.deepEqual(results, [[0, 0, 0], [true, true, true], ["3", "0.4", "1", "1", "1.4", "-0.5", "ribbon"], []]);
  });
});

describe("failures", function () {
  it("switches a layer whose program cannot be built off with its message, and the rest of the picture goes on", async function () {
    const session = await open();
    const S = await state(session, {});
    const result = await session.evaluate(function (args) {
      __size(args[1], args[2]);
      const plain = __draw(args[0]);
      // This driver cannot compile any of the three layers' fragment shaders.
      const getShaderParameter = gl.getShaderParameter;
      gl.getShaderParameter = function (shader, name) {
        const source = gl.getShaderSource(shader);
        if (name === gl.COMPILE_STATUS && /uniform vec4 (cA|fA|oA)/.test(source)) return false;
        return getShaderParameter.apply(gl, arguments);
      };
      const on = Object.assign({}, args[0], {
        cloud: { on: true, mode: 3, col: 0, hue: 0, dens: 1, sc: 1, t: 1, light: 1, beat: 1, op: 1, size: 1, kick: 1, seed: 1 },
        fx4: { fiOn: 1, fiFlames: 1, fiColor: 0, fiHue: 0, fiWind: 0, fiBeat: 1, fiT: 1, kick: 1 },
        obj: { on: true, shape: 0, size: 1, morph: 0, glow: 1, rotY: 0, rotX: 0, time: 0, hue: 0, col: 0, x: 0, y: 0, kick: 1 }
      });
      const first = __largestDifference(plain, __draw(on));
      const logged = window.__errors.slice();
      gl.getShaderParameter = getShaderParameter;
      // Off for good: no second attempt once the driver would compile.
      const calls = __countGlCalls(function () { cloudDraw(on); fireGL(on); objDraw(on); });
      return [first, logged, [cloudGL.ok, fireGLo.ok, objGL.ok], calls, __largestDifference(plain, __draw(on)), __glLeftAsFound(), window.__errors.length];
    }, [S, W, H]);
    assert.deepEqual(result, [0, ["Korvanel clouds disabled", "Korvanel flames disabled", "Korvanel object layer disabled"], [false, false, false], 0, 0, true, 3]);
    await session.close();
  });

  it("draws nothing while the context is lost and builds the layers again once it is back", async function () {
    const session = await open();
    const S = await state(session, {
      cloud: cloud({ mode: 3, col: 1, kick: 0 }), fx4: flames({ fiFlames: 1 }), obj: object({ shape: 6, col: 0, glow: 0, size: 0.5 })
    });
    const during = await session.evaluate(function (args) {
      __size(args[1], args[2]);
      __draw(args[0]);
      window.__lose = gl.getExtension("WEBGL_lose_context");
      window.__restored = false;
      canvas.addEventListener("webglcontextrestored", function () { window.__restored = true; });
      window.__lose.loseContext();
      drawScene(args[0], 0.016, 0);
      return [objDraw(args[0]), cloudGL.ok, fireGLo.ok, objGL.ok, window.__errors];
    }, [S, W, H]);
    assert.deepEqual(during, [false, true, true, true, []]);
    await session.evaluate(function () { window.__lose.restoreContext(); });
    await session.page.waitForFunction(function () { return window.__restored && !gl.isContextLost(); }, null, { timeout: 60000 })
      .catch(function (error) { throw new Error("waited 60 s for the WebGL context to come back: " + error.message); });
    const afterwards = await session.evaluate(function (args) {
      const read = function (x, y) {
        const pixel = new Uint8Array(4);
        gl.readPixels(x, y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
        return pixel[0] + pixel[1] + pixel[2];
      };
      const probe = function (draw, x, y) {
        gl.clearColor(0, 0, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        const drew = draw(args[0]);
        return [drew !== false, read(x, y) > 30];
      };
      // The eclipse's ring right of the centre, the flames at the bottom
      // (y counts up in readPixels), the object in the middle.
      return [
        probe(cloudDraw, Math.round(args[1] / 2 + 0.2 * args[2] / 2), Math.round(args[2] / 2)),
        probe(fireGL, Math.round(args[1] / 2), 1),
        probe(objDraw, Math.round(args[1] / 2), Math.round(args[2] / 2)),
        [cloudGL.ok, fireGLo.ok, objGL.ok],
        window.__errors
      ];
    }, [S, W, H]);
    assert.deepEqual(afterwards, [[true, true], [true, true], [true, true], [true, true, true], []]);
    await session.close();
  });
});
