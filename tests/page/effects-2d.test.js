// Water, atmosphere, 2D fire, lens and raindrops, and the effect tools they
// share: the tools' values and caches, each layer drawing when on and doing
// nothing at all when off or below its amounts, the parts that follow the
// kicks, the colours the layers promise, crafted values held to the
// controls' ranges, and frames that depend on the frame state alone.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { layerPage } = require("./support/layers");

const session = layerPage(function (s) {
  return s.evaluate(function () {
    // Draws each [layer, S] on a fresh W x H picture (a black one when
    // `black`); returns what changed.
    window.__fxChanges = function (runs, W, H, black) {
      return runs.map(function (run) {
        __layers.picture(W, H, black ? function (ctx) { ctx.fillStyle = "#000"; ctx.fillRect(0, 0, W, H); } : undefined);
        __layers.run(run[0], run[1]);
        return __layers.changes(0);
      });
    };
    // The brightest pixel of the picture as [r, g, b].
    window.__fxBrightest = function () {
      const data = paint.getImageData(0, 0, output.width, output.height).data;
      let best = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > data[best] + data[best + 1] + data[best + 2]) best = i;
      return [data[best], data[best + 1], data[best + 2]];
    };
  });
});

var LAYERS = ["waterDraw", "atmoDraw", "fireDraw2D", "lensDraw", "dropsDraw"];

// A frame state with every layer off and every amount 0, ten seconds into
// the page clock with no kick yet, changed by `fx`.
function fxState(fx) {
  return {
    fx4: Object.assign({
      now: 10, kn: 0, k0: -99, k1: -99, k2: -99, k3: -99, kick: 0, atT: 5, lnT: 5, fiT: 5, waT: 5,
      atOn: 0, atFog: 0, atShafts: 0, atDust: 0, atFly: 0, atRain: 0, atSnow: 0, atColor: 1, atHue: 0.1, atWind: 0.2, atBeat: 0.5,
      lnOn: 0, lnMode: 0, lnX: 0.3, lnY: 0.3, lnFlare: 0, lnStreak: 0, lnBokeh: 0, lnSize: 1, lnColor: 0, lnHue: 0.1, lnBeat: 0.6,
      fiOn: 0, fiFlames: 0.5, fiEmbers: 0, fiSparks: 0, fiColor: 0, fiHue: 0.1, fiWind: 0.1, fiBeat: 0.6,
      waOn: 0, waReflect: 0.85, waHorizon: 0.62, waWaves: 0.5, waRipples: 0, waDrops: 0, waTint: 1, waBeat: 0.5
    }, fx)
  };
}

// Every layer on with every part at `amount`.
function everything(amount, fx) {
  return fxState(Object.assign({
    atOn: 1, atFog: amount, atShafts: amount, atDust: amount, atFly: amount, atRain: amount, atSnow: amount,
    lnOn: 1, lnFlare: amount, lnStreak: amount, lnBokeh: amount,
    fiOn: 1, fiEmbers: amount, fiSparks: amount,
    waOn: 1, waRipples: amount, waDrops: amount, kn: 3, k0: 9.6, k1: 9.1, k2: 8.6, k3: 8.1, kick: 0.5
  }, fx));
}

function allLayers(S) {
  return LAYERS.map(function (name) { return [name, S]; });
}

describe("effect tools", function () {
  it("colour texts, the modulo, palette lookup and the clamp", async function () {
    const got = await session.evaluate(function () {
      const pals = [[1, 2, 3], [4, 5, 6], null];
      return {
        colours: [fxC([12.9, 255, 0.5], 0.12345), fxC([0, 0, 0], 1)],
        mods: [fxMod(-1, 5), fxMod(7, 5), fxMod(-5.5, 5), fxMod(-10, 5)],
        // index, hue
        rgb: [[0, 0.5], [1, 0.5], [2, 0.5], [7, 0.5], [2, 1], [2, 1 / 6], [Number.NaN, 0.5], [1.7, 0], [2, Number.NaN], [2, 5]]
          .map(function (c) { return Array.from(fxRGB(c[0], c[1], pals)); }),
        clamps: [fxRange(0.5, 0, 1), fxRange(-2, 0, 1), fxRange(1e12, 0, 1), fxRange(Number.NaN, 0.3, 0.9), fxRange("1", 0, 1),
          fxRange(undefined, -1, 1), fxRange(Infinity, 0, 2)]
      };
    });
    assert.deepEqual(got.colours, ["rgba(12,255,0,0.123)", "rgba(0,0,0,1.000)"]);
    assert.deepEqual(got.mods, [4, 2, 4.5, 0]);
    assert.deepEqual(got.rgb, [
      [1, 2, 3], [4, 5, 6], [102, 255, 255], [102, 255, 255],
      // a hue of exactly 1 is red again; 1/6 is yellow
      [255, 102, 102], [255, 255, 102],
      // a non-number index is the first entry, a broken one is cut to whole
      [1, 2, 3], [4, 5, 6],
      // a hue that is not a number counts as 0, one past 1 as 1
      [255, 102, 102], [255, 102, 102]]);
    assert.deepEqual(got.clamps, [0.5, 0, 1, 0.3, 0, -1, 2]);
  });

  it("tinted sprites: quantised to steps of 6, one copy per step, at most 91 kept", async function () {
    const got = await session.evaluate(function () {
      fxTintCache.clear();
      const a = fxTint("soft", 100, 100, 100);
      const centre = function (c) { return Array.from(c.getContext("2d").getImageData(c.width / 2, c.height / 2, 1, 1).data); };
      const shared = fxTint(fxSprites().soft, 101, 103, 104) === a;
      const otherSprite = fxTint("disc", 100, 100, 100) !== a;
      const high = centre(fxTint("spark", 300, 254, -20));
      const sizes = [];
      for (let i = 0; i < 200; i++) {
        fxTint("spark", 6 * (i % 43), 6 * Math.floor(i / 43), 0);
        sizes.push(fxTintCache.size);
      }
      return { a: centre(a), shared: shared, otherSprite: otherSprite, high: high, largest: Math.max.apply(null, sizes) };
    });
    assert.deepEqual(got.a.slice(0, 3), [102, 102, 102]);
    assert.ok(got.a[3] > 240, "the sprite's centre is nearly opaque: " + got.a);
    assert.ok(got.shared, "nearby colours share a copy");
    assert.ok(got.otherSprite, "each sprite has its own copies");
    assert.deepEqual(got.high.slice(0, 3), [255, 252, 0]);
    assert.equal(got.largest, 91);
  });

  it("the fog tile joins seamlessly at its edges and spans thin to dense", async function () {
    const got = await session.evaluate(function () {
      const data = fxFogTile().getContext("2d").getImageData(0, 0, 256, 256).data;
      const alpha = function (x, y) { return data[4 * (y * 256 + x) + 3]; };
      let seam = 0;
      let inner = 0;
      let white = true;
      let low = 255;
      let high = 0;
      for (let i = 0; i < 256; i++) {
        seam = Math.max(seam, Math.abs(alpha(255, i) - alpha(0, i)), Math.abs(alpha(i, 255) - alpha(i, 0)));
        inner = Math.max(inner, Math.abs(alpha(128, i) - alpha(127, i)), Math.abs(alpha(i, 128) - alpha(i, 127)));
      }
      for (let p = 0; p < data.length; p += 4) {
        if (data[p + 3] > 0 && (data[p] !== 255 || data[p + 1] !== 255 || data[p + 2] !== 255)) white = false;
        low = Math.min(low, data[p + 3]);
        high = Math.max(high, data[p + 3]);
      }
      return { seam: seam, inner: inner, white: white, low: low, high: high, same: fxFogTile() === fxFogTile() };
    });
    // Across the seam the fog changes no more than between two inner columns.
    assert.ok(got.seam <= Math.max(12, 2 * got.inner), JSON.stringify(got));
    assert.ok(got.white && got.same, JSON.stringify(got));
    assert.ok(got.low === 0 && got.high > 200, JSON.stringify(got));
  });

  // colour, operation, alpha → the centre pixel of a black picture after a
  // put of a white square drawn at alpha 0.5.
  const puts = [
    ["white as drawn", null, "source-over", 1, [128, 128, 128]],
    ["in a colour", [255, 0, 0], "source-over", 1, [128, 0, 0]],
    ["at half alpha", null, "source-over", 0.5, [64, 64, 64]],
    ["alpha above 1 held at 1", null, "lighter", 3, [128, 128, 128]],
    ["alpha that is not a number draws nothing", null, "source-over", Number.NaN, [0, 0, 0]],
    ["negative alpha draws nothing", [255, 0, 0], "lighter", -1, [0, 0, 0]]
  ];
  it("putting the shared layer into the picture: " + puts.map(function (p) { return p[0]; }).join(", "), async function () {
    const got = await session.evaluate(function (cases) {
      return cases.map(function (c) {
        __layers.picture(64, 36, function (ctx) { ctx.fillStyle = "#000"; ctx.fillRect(0, 0, 64, 36); });
        const layer = fxLayer(64, 36);
        const ctx = layer.getContext("2d");
        ctx.fillStyle = "rgba(255,255,255,0.5)";
        ctx.fillRect(16, 8, 32, 20);
        fxPut(layer, c[1], c[2], c[3] === null ? Number.NaN : c[3], 0);
        return __layers.at(32, 18).slice(0, 3);
      });
    }, puts);
    got.forEach(function (pixel, i) {
      pixel.forEach(function (v, c) { assert.ok(Math.abs(v - puts[i][4][c]) <= 2, puts[i][0] + ": " + pixel); });
    });
  });

  it("the shared layer comes back cleared and reset whatever the last user left", async function () {
    const got = await session.evaluate(function () {
      const ctx = fxLayer(64, 36).getContext("2d");
      ctx.fillStyle = "#fff";
      ctx.fillRect(0, 0, 64, 36);
      ctx.globalAlpha = 0.2;
      ctx.globalCompositeOperation = "lighter";
      ctx.setTransform(2, 0, 0, 2, 5, 5);
      const again = fxLayer(64, 36).getContext("2d");
      const m = again.getTransform();
      const empty = Array.from(again.getImageData(0, 0, 64, 36).data).every(function (v) { return v === 0; });
      return [empty, again.globalAlpha, again.globalCompositeOperation, m.a, m.d, m.e, m.f];
    });
    assert.deepEqual(got, [true, 1, "source-over", 1, 1, 0, 0]);
  });
});

describe("on and off", function () {
  it("each layer draws when on", async function () {
    const found = await session.evaluate(function (S) { return __fxChanges(S, 320, 180, true); }, allLayers(everything(0.6)));
    found.forEach(function (f, i) { assert.ok(f.count > 200, LAYERS[i] + ": " + JSON.stringify(f)); });
  });

  it("a layer that is off, without a frame record or with every amount at 0.01 makes no canvas call at all", async function () {
    const calls = await session.evaluate(function (args) {
      const calls = [];
      const proto = CanvasRenderingContext2D.prototype;
      const originals = {};
      for (const name of Object.getOwnPropertyNames(proto)) {
        const descriptor = Object.getOwnPropertyDescriptor(proto, name);
        if (typeof descriptor.value !== "function" || name === "constructor") continue;
        originals[name] = descriptor.value;
        proto[name] = function () { calls.push(name); return originals[name].apply(this, arguments); };
      }
      const create = document.createElement;
      document.createElement = function (tag) { calls.push("createElement " + tag); return create.call(document, tag); };
      try {
        for (const S of args[1]) for (const name of args[0]) window[name](S);
      } finally {
        for (const name of Object.keys(originals)) proto[name] = originals[name];
        document.createElement = create;
      }
      return calls;
    }, [LAYERS, [
      // every amount high but each layer's switch off
      Object.assign(everything(1), { fx4: Object.assign(everything(1).fx4, { atOn: 0, lnOn: 0, fiOn: 0, waOn: 0 }) }),
      { vals: {} },
      // on (water has no amount of its own, so it stays off here)
      everything(0.01, { waOn: 0 })
    ]]);
    assert.deepEqual(calls, []);
  });

  // layer, the part at 0.01 (nothing) → at 0.5 (something)
  const parts = [
    ["atmoDraw", "atFog"], ["atmoDraw", "atShafts"], ["atmoDraw", "atDust"], ["atmoDraw", "atFly"], ["atmoDraw", "atRain"],
    ["atmoDraw", "atSnow"], ["lensDraw", "lnFlare"], ["lensDraw", "lnStreak"], ["lensDraw", "lnBokeh"],
    ["fireDraw2D", "fiEmbers"], ["fireDraw2D", "fiSparks"], ["dropsDraw", "waDrops"]
  ];
  it("each part draws nothing at an amount of 0.01 and draws at 0.5: " + parts.map(function (p) { return p[1]; }).join(", "), async function () {
    const runs = [];
    for (const [layer, part] of parts) {
      const on = { atOn: 1, lnOn: 1, fiOn: 1, waOn: 1, kn: 2, k0: 9.7, k1: 9.2, kick: 0.4 };
      runs.push([layer, fxState(Object.assign({}, on, { [part]: 0.01 }))]);
      runs.push([layer, fxState(Object.assign({}, on, { [part]: 0.5 }))]);
    }
    const found = await session.evaluate(function (r) { return __fxChanges(r, 320, 180, true); }, runs);
    parts.forEach(function (part, i) {
      assert.equal(found[2 * i].count, 0, part[1] + " at 0.01");
      assert.ok(found[2 * i + 1].count > 50, part[1] + " at 0.5: " + JSON.stringify(found[2 * i + 1]));
    });
  });

  // layer, a state that draws, one of the same layer that draws nothing
  const emptied = [
    ["bokeh too faint for one circle", "lensDraw", { lnOn: 1, lnBokeh: 1 }, { lnOn: 1, lnBokeh: 0.02 }],
    ["too few fireflies for one", "atmoDraw", { atOn: 1, atFly: 1 }, { atOn: 1, atFly: 0.015 }],
    ["sparks of a kick 2.5 s ago", "fireDraw2D", { fiOn: 1, fiSparks: 1, kn: 4, k0: 8.5 }, { fiOn: 1, fiSparks: 1, kn: 4, k0: 7.5 }]
  ];
  it("a part left with nothing to draw shows nothing of an earlier frame: " + emptied.map(function (c) { return c[0]; }).join(", "), async function () {
    // Chromium may draw a cleared, untouched canvas with its earlier
    // content, and does so only after some frames: four rounds each.
    const runs = [];
    for (const [, layer, full, empty] of emptied) {
      for (let i = 0; i < 4; i++) runs.push([layer, fxState(full)], [layer, fxState(empty)]);
    }
    const found = await session.evaluate(function (r) { return __fxChanges(r, 320, 180, true); }, runs);
    emptied.forEach(function (c, j) {
      const counts = found.slice(8 * j, 8 * j + 8).map(function (f) { return f.count; });
      assert.ok(counts[0] > 0, c[0] + " draws first: " + counts);
      assert.deepEqual(counts.filter(function (n, i) { return i % 2 === 1; }), [0, 0, 0, 0], c[0] + ": " + counts);
    });
  });
});

describe("water", function () {
  // size, waterline → rows that may change (from, to), or null for none
  const lines = [
    [[320, 180], 0.62, [Math.round(0.62 * 180) - 3 * 0.25, 179]],
    [[320, 180], 0.9, [162 - 3 * 0.25, 179]],
    [[320, 180], 0.1, [Math.round(0.3 * 180) - 3 * 0.25, 179]],
    [[64, 24], 0.62, null],
    [[64, 90], 0.9, null]
  ];
  it("changes only the rows from just above the waterline down, and nothing with under 10 rows of water", async function () {
    const found = await session.evaluate(function (args) {
      return args[0].map(function (c) {
        return __fxChanges([["waterDraw", Object.assign({}, args[1], { fx4: Object.assign({}, args[1].fx4, { waHorizon: c[1] }) })]],
          c[0][0], c[0][1])[0];
      });
    }, [lines, fxState({ waOn: 1, waRipples: 1, kn: 1, k0: 9.5 })]);
    lines.forEach(function (c, i) {
      const f = found[i];
      if (!c[2]) {
        assert.equal(f.count, 0, JSON.stringify(c));
        return;
      }
      assert.ok(f.count > 0.5 * c[0][0] * (c[2][1] - c[2][0]), JSON.stringify([c, f]));
      assert.ok(f.box[1] >= Math.floor(c[2][0]) && f.box[3] <= c[2][1], JSON.stringify([c, f]));
    });
  });

  it("mirrors the picture above the waterline, turned upside down", async function () {
    // A white band just above the waterline, dark below it: the mirror
    // shows the band just below the waterline, not further down.
    const got = await session.evaluate(function (S) {
      __layers.picture(320, 180, function (ctx) {
        ctx.fillStyle = "#000";
        ctx.fillRect(0, 0, 320, 180);
        ctx.fillStyle = "#fff";
        ctx.fillRect(0, 90, 320, 18);
      });
      __layers.run("waterDraw", S);
      const row = function (y) { return __layers.at(160, y)[0]; };
      return [row(113), row(150), row(175)];
    }, fxState({ waOn: 1, waHorizon: 0.6, waWaves: 0, waReflect: 1, waTint: 3 }));
    assert.ok(got[0] > 150 && got[1] < 60 && got[2] < 60, JSON.stringify(got));
  });

  it("ripples ring around a place on the water for each kick of the last 2.8 s", async function () {
    const runs = [];
    const base = { waOn: 1, waRipples: 1, waWaves: 0, waReflect: 0 };
    // kick ages: none, 0.5 s, 2 s, 3 s, a kick time after now
    for (const k0 of [-99, 9.5, 8, 7, 10.5]) {
      runs.push(fxState(Object.assign({ kn: 5, k0: k0 }, base)));
      // The same frame without the ripples: what the kick alone added.
      runs.push(fxState(Object.assign({ kn: 5, k0: k0 }, base, { waRipples: 0 })));
    }
    const got = await session.evaluate(function (states) {
      const out = [];
      for (let i = 0; i < states.length; i += 2) {
        __layers.picture(320, 180);
        __layers.run("waterDraw", states[i + 1]);
        const without = paint.getImageData(0, 0, 320, 180).data;
        __layers.picture(320, 180);
        __layers.run("waterDraw", states[i]);
        __layers.saved = without;
        out.push(__layers.changes(8));
      }
      return { found: out, centre: [320 * (0.15 + 0.7 * hash1(2.3 * 5 + 9)), 108 + 72 * (0.2 + 0.65 * hash1(4.1 * 5 + 3))] };
    }, runs);
    const [none, young, old, gone, future] = got.found;
    assert.deepEqual([none.count, gone.count, future.count], [0, 0, 0]);
    const r = 0.2 * 180 * 0.5 + 4 * 0.25;
    const [x0, y0, x1, y1] = young.box;
    assert.ok(Math.abs((x0 + x1) / 2 - got.centre[0]) < 3 && Math.abs((y0 + y1) / 2 - got.centre[1]) < 3, JSON.stringify(got));
    assert.ok(Math.abs((x1 - x0) / 2 - r) < 3 && Math.abs((y1 - y0) / 2 - 0.24 * r) < 3, JSON.stringify(young));
    assert.ok(Math.abs((old.box[2] - old.box[0]) / 2 - (0.2 * 180 * 2 + 1)) < 3, "a 2 s old ripple has spread: " + JSON.stringify(old));
  });
});

describe("kicks, colours and places", function () {
  it("sparks fly only for kicks up to 2.4 s old, from a place set by the kick's number", async function () {
    const states = [-99, 9.5, 8.5, 7.5, 10.5].map(function (k0) {
      return ["fireDraw2D", fxState({ fiOn: 1, fiSparks: 1, kn: 4, k0: k0 })];
    });
    const found = await session.evaluate(function (r) { return __fxChanges(r, 320, 180, true); }, states);
    const [none, young, old, gone, future] = found;
    assert.deepEqual([none.count, gone.count, future.count], [0, 0, 0], JSON.stringify(found));
    assert.ok(young.count > 200 && old.count > 0, JSON.stringify(found));
    const originX = await session.evaluate(function () { return 320 * (0.12 + 0.76 * hash1(2.1 * 4 + 61)); });
    assert.ok(Math.abs((young.box[0] + young.box[2]) / 2 - originX) < 25, JSON.stringify([young, originX]));
  });

  it("the jumping lens source sits at the first place before any kick and glides to the next in half a second", async function () {
    const got = await session.evaluate(function () {
      const at = function (F) { return Array.from(lensSource(Object.assign({ lnMode: 2 }, F), 0)); };
      const pt = function (n) { return [0.1 + 0.8 * hash1(3.7 * n + 1), 0.12 + 0.5 * hash1(5.1 * n + 2)]; };
      return {
        before: at({ kn: 0, k0: -99, now: 3 }), p0: pt(0),
        start: at({ kn: 4, k0: 10, now: 10 }), p3: pt(3),
        half: at({ kn: 4, k0: 10, now: 10.25 }),
        end: at({ kn: 4, k0: 10, now: 10.6 }), p4: pt(4)
      };
    });
    const close = function (a, b) { return Math.abs(a[0] - b[0]) < 1e-9 && Math.abs(a[1] - b[1]) < 1e-9; };
    assert.ok(close(got.before, got.p0) && close(got.start, got.p3) && close(got.end, got.p4), JSON.stringify(got));
    assert.ok(close(got.half, [(got.p3[0] + got.p4[0]) / 2, (got.p3[1] + got.p4[1]) / 2]), JSON.stringify(got));
  });

  it("a fixed flare is brightest at its place; the streak alone is a flat horizontal band", async function () {
    const got = await session.evaluate(function (states) {
      const found = __fxChanges([["lensDraw", states[0]]], 320, 180, true)[0];
      const brightest = __fxBrightest();
      const data = paint.getImageData(0, 0, 320, 180).data;
      let where = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > data[where] + data[where + 1] + data[where + 2]) where = i;
      const streak = __fxChanges([["lensDraw", states[1]]], 320, 180, true)[0];
      return { found: found, brightest: brightest, x: (where / 4) % 320, y: Math.floor(where / 4 / 320), streak: streak };
    }, [fxState({ lnOn: 1, lnMode: 1, lnX: 0.8, lnY: 0.25, lnFlare: 1 }), fxState({ lnOn: 1, lnMode: 1, lnX: 0.5, lnY: 0.5, lnStreak: 1 })]);
    assert.ok(Math.abs(got.x - 256) <= 2 && Math.abs(got.y - 45) <= 2, JSON.stringify(got));
    const [x0, y0, x1, y1] = got.streak.box;
    assert.ok(x1 - x0 > 250 && y1 - y0 < 20 && Math.abs((y0 + y1) / 2 - 90) <= 2, JSON.stringify(got.streak));
  });

  // layer, controls → colour of the brightest pixel, in proportion
  const colours = [
    ["rain with the white colour", "atmoDraw", { atOn: 1, atRain: 1, atColor: 0 }, [200, 220, 255]],
    ["rain with the cool colour", "atmoDraw", { atOn: 1, atRain: 1, atColor: 2 }, [176, 210, 255]],
    ["fireflies with the warm colour", "atmoDraw", { atOn: 1, atFly: 1, atColor: 1 }, [225, 255, 120]],
    ["fireflies with a custom hue", "atmoDraw", { atOn: 1, atFly: 1, atColor: 4, atHue: 2 / 3 }, [102, 102, 255]],
    ["snow whatever the colour", "atmoDraw", { atOn: 1, atSnow: 1, atColor: 3 }, [245, 248, 255]],
    ["dust in the green colour", "atmoDraw", { atOn: 1, atDust: 1, atColor: 3 }, [186, 255, 186]]
  ];
  it("colours: " + colours.map(function (c) { return c[0]; }).join(", "), async function () {
    const got = await session.evaluate(function (cases) {
      return cases.map(function (c) {
        __fxChanges([[c[1], c[2]]], 320, 180, true);
        return __fxBrightest();
      });
    }, colours.map(function (c) { return [c[0], c[1], fxState(c[2])]; }));
    got.forEach(function (pixel, i) {
      const want = colours[i][3];
      const scale = Math.max.apply(null, pixel) / Math.max.apply(null, want);
      assert.ok(scale > 0.1, colours[i][0] + ": too dark " + pixel);
      pixel.forEach(function (v, c) { assert.ok(Math.abs(v - scale * want[c]) <= 8, colours[i][0] + ": " + pixel + " vs " + want); });
    });
  });

  it("raindrops show the picture around them upside down", async function () {
    // The picture is white above the drop's centre and black below it, so
    // the drop's upper part shows black and its lower part white.
    const got = await session.evaluate(function (S) {
      const W = 320;
      const H = 180;
      const h1 = hash1(81);
      const h3 = hash1(83);
      const life = 6 + 7 * h3;
      // The clock at which the first drop is a third through its life.
      const t = fxMod((0.35 - h1) * life, life) / 0.9;
      S.fx4.waT = t;
      const u = fxMod(0.9 * t + h1 * life, life) / life;
      const r = H * (0.012 + 0.034 * h3 * h3 + 0.01 * hash1(82)) * Math.min(1, 5 * u);
      const x = h1 * W;
      const y = hash1(82) * H;
      __layers.picture(W, H, function (ctx) {
        ctx.fillStyle = "#fff";
        ctx.fillRect(0, 0, W, y);
        ctx.fillStyle = "#000";
        ctx.fillRect(0, y, W, H - y);
      });
      __layers.run("dropsDraw", S);
      return { u: u, r: r, upper: __layers.at(x + 0.2 * r, y - 0.5 * r)[0], lower: __layers.at(x + 0.2 * r, y + 0.5 * r)[0] };
    }, fxState({ waOn: 1, waDrops: 1 / 36, waT: 1 }));
    assert.ok(got.u > 0.2 && got.u < 0.5 && got.r > 4, "the drop is grown and not yet running: " + JSON.stringify(got));
    assert.ok(got.upper < 90 && got.lower > 160, JSON.stringify(got));
  });
});

describe("frames from the frame state alone", function () {
  it("a replayed frame record draws the same picture, whatever was drawn before", async function () {
    const got = await session.evaluate(function (states) {
      const draw = function (S) {
        __layers.picture(320, 180);
        for (const name of ["waterDraw", "atmoDraw", "fireDraw2D", "lensDraw", "dropsDraw"]) __layers.run(name, S);
        return __layers.fingerprint();
      };
      draw(states[0]);
      const first = draw(states[0]);
      const other = draw(states[1]);
      const replayed = draw(JSON.parse(JSON.stringify(states[0])));
      return [first, other, replayed];
    }, [everything(0.7), everything(0.4, { atT: 9, lnT: 2, fiT: 7, waT: 3, lnMode: 2, atColor: 4, fiColor: 4, waTint: 2 })]);
    assert.notEqual(got[0], got[1]);
    assert.equal(got[2], got[0]);
  });

  // a crafted value → the value of its control's range that draws the same
  const crafted = [
    ["counts far past their range", { atDust: 1e9, atRain: 1e9, atSnow: 1e9, atFly: 1e9, fiEmbers: 1e9, fiSparks: 1e9, lnBokeh: 1e9, waDrops: 1e9 },
      { atDust: 1, atRain: 1, atSnow: 1, atFly: 1, fiEmbers: 1, fiSparks: 1, lnBokeh: 1, waDrops: 1 }],
    ["sizes and the waterline", { lnSize: 1e6, waHorizon: -5, waWaves: 40 }, { lnSize: 2, waHorizon: 0.3, waWaves: 1 }],
    ["choices past their lists", { waTint: 99, lnColor: 99, atColor: 99, lnMode: 9 }, { waTint: 4, lnColor: 4, atColor: 4, lnMode: 2 }],
    ["texts and missing numbers", { atFog: "lots", kick: undefined, atWind: null }, { atFog: 0, kick: 0, atWind: -1 }]
  ];
  it("crafted values draw as the end of their control's range: " + crafted.map(function (c) { return c[0]; }).join(", "), async function () {
    const states = [];
    for (const [, bad, good] of crafted) {
      states.push(everything(0.5, bad));
      states.push(everything(0.5, good));
    }
    const got = await session.evaluate(function (list) {
      const draw = function (S) {
        __layers.picture(160, 90);
        for (const name of ["waterDraw", "atmoDraw", "fireDraw2D", "lensDraw", "dropsDraw"]) __layers.run(name, S);
        return __layers.fingerprint();
      };
      // Chromium draws the first frames after the work canvases change
      // size by another path, with slightly different edges.
      for (let i = 0; i < 3; i++) draw(list[0]);
      return list.map(draw);
    }, states);
    crafted.forEach(function (c, i) { assert.equal(got[2 * i], got[2 * i + 1], c[0]); });
    assert.deepEqual(session.errors, []);
  });

  it("blurred parts look the same with the page's own canvas filter", async function () {
    const got = await session.evaluate(function (S) {
      return ["atmoDraw", "lensDraw"].map(function (name) { return __layers.fallbackDifference(name, S, 320, 180); });
    }, fxState({ atOn: 1, atShafts: 1, lnOn: 1, lnBokeh: 1, kick: 1 }));
    got.forEach(function (d) { assert.ok(d.mean < 0.5 && d.max <= 24, JSON.stringify(got)); });
  });
});
