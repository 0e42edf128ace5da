// Whole-image filters: switched off or at zero they leave the picture as it
// is, each step changes it where it should, mono tint makes it grey, the
// tint follows the grade, the pixel cells grow with the frame height, the
// grain, VHS bands and flicker repeat for the same page clock, and the
// page's own canvas filters (as in WebKitGTK) give what the engine's give.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { layerPage } = require("./support/layers");

const session = layerPage();

// Filter inputs with every amount at zero, changed by `flt`.
function filters(flt) {
  return {
    flt: Object.assign({ on: true, grade: 0, ct: 1, sat: 1, tint: 0, bloom: 0, chroma: 0, px: 0, vhs: 0, scan: 0, vig: 0,
      flick: 0, grain: 0, gs: 1.5, time: 3.4 }, flt)
  };
}

// Draws each state on a fresh test picture; returns what changed.
function changesOf(states, size) {
  return session.evaluate(function (args) {
    return args[0].map(function (S) {
      __layers.picture(args[1][0], args[1][1]);
      __layers.run("applyFilters", S);
      return __layers.changes(0);
    });
  }, [states, size || [320, 180]]);
}

describe("filters that are off", function () {
  it("leave the picture unchanged", async function () {
    const found = await changesOf([
      filters({}),
      filters({ on: false, grade: 2, ct: 1.6, sat: 0.2, tint: 4, bloom: 1, chroma: 1, px: 1, vhs: 1, scan: 1, vig: 1, flick: 1, grain: 1 }),
      // Every amount at its threshold.
      filters({ bloom: 0.01, chroma: 0.01, px: 0.01, vhs: 0.01, scan: 0.01, vig: 0.01, flick: 0.01, grain: 0.01 })
    ]);
    assert.deepEqual(found.map(function (f) { return f.count; }), [0, 0, 0]);
  });
});

describe("each step", function () {
  // Step → filter inputs; each must change the picture.
  const steps = [
    ["grade", { grade: 1 }], ["contrast", { ct: 1.5 }], ["saturation", { sat: 0.3 }], ["tint", { tint: 1 }],
    ["bloom", { bloom: 0.5 }], ["colour fringing", { chroma: 0.5 }], ["pixelate", { px: 0.5 }], ["VHS", { vhs: 1 }],
    ["scanlines", { scan: 0.5 }], ["vignette", { vig: 0.8 }], ["flicker", { flick: 1 }], ["grain", { grain: 0.5 }]
  ];
  it("changes the picture: " + steps.map(function (s) { return s[0]; }).join(", "), async function () {
    const found = await changesOf(steps.map(function (s) { return filters(s[1]); }));
    const unchanged = steps.filter(function (s, i) { return found[i].count < 100; }).map(function (s) { return s[0]; });
    assert.deepEqual(unchanged, []);
  });

  it("darkens the corners with the vignette and leaves the centre", async function () {
    const result = await session.evaluate(function (S) {
      __layers.picture(320, 180);
      const before = [__layers.at(160, 90), __layers.at(2, 2), __layers.at(317, 177)];
      __layers.run("applyFilters", S);
      const after = [__layers.at(160, 90), __layers.at(2, 2), __layers.at(317, 177)];
      return before.map(function (b, i) { return after[i][0] + after[i][1] + after[i][2] - (b[0] + b[1] + b[2]); });
    }, filters({ vig: 1 }));
    assert.equal(result[0], 0);
    assert.ok(result[1] < -60 && result[2] < -60, JSON.stringify(result));
  });

  it("darkens every other row with one-pixel scanlines at a 180-line frame", async function () {
    const rows = await session.evaluate(function (S) {
      __layers.picture(320, 180, function (ctx, W, H) { ctx.fillStyle = "#c0c0c0"; ctx.fillRect(0, 0, W, H); });
      __layers.run("applyFilters", S);
      return [10, 11, 12, 13].map(function (y) { return __layers.at(50, y)[0]; });
    }, filters({ scan: 1, time: 0 }));
    assert.deepEqual(rows, [192, 77, 192, 77]);
  });
});

describe("colour fringing", function () {
  it("moves red left and blue right of green by 7 px at a 720-line frame", async function () {
    // A white bar 600 to 640 on black.
    const seen = await session.evaluate(function (S) {
      __layers.picture(1280, 720, function (ctx, W, H) {
        ctx.fillStyle = "#000";
        ctx.fillRect(0, 0, W, H);
        ctx.fillStyle = "#fff";
        ctx.fillRect(600, 0, 40, H);
      });
      __layers.run("applyFilters", S);
      return [590, 595, 620, 636, 645, 650].map(function (x) { return __layers.at(x, 300).slice(0, 3); });
    }, filters({ chroma: 1 }));
    assert.deepEqual(seen, [[0, 0, 0], [255, 0, 0], [255, 255, 255], [0, 255, 255], [0, 0, 255], [0, 0, 0]]);
  });
});

describe("tint", function () {
  it("mono turns every pixel grey", async function () {
    const worst = await session.evaluate(function (S) {
      __layers.picture(320, 180);
      __layers.run("applyFilters", S);
      const data = paint.getImageData(0, 0, 320, 180).data;
      let spread = 0;
      for (let i = 0; i < data.length; i += 4) {
        spread = Math.max(spread, Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]));
      }
      return spread;
    }, filters({ tint: 4 }));
    assert.ok(worst <= 2, "largest channel spread " + worst);
  });

  it("green with the vivid grade tints the graded picture", async function () {
    const prints = await session.evaluate(function (states) {
      __layers.picture(320, 180);
      __layers.run("applyFilters", states[0]);
      const together = __layers.fingerprint();
      __layers.picture(320, 180);
      __layers.run("applyFilters", states[1]);
      __layers.run("applyFilters", states[2]);
      const gradeThenTint = __layers.fingerprint();
      __layers.picture(320, 180);
      __layers.run("applyFilters", states[2]);
      __layers.run("applyFilters", states[1]);
      return [together, gradeThenTint, __layers.fingerprint()];
    }, [filters({ grade: 2, tint: 1 }), filters({ grade: 2 }), filters({ tint: 1 })]);
    assert.equal(prints[0], prints[1]);
    assert.notEqual(prints[0], prints[2]);
  });
});

describe("pixelate", function () {
  // Frame, amount → cells across and down: cell size max(2, round(26 k · amount)).
  const cases = [
    [[1920, 1080], 1, 49, 28],
    [[1280, 720], 1, 49, 28],
    [[1280, 720], 0.5, 98, 55]
  ];
  for (const [size, amount, across, down] of cases) {
    it(size.join(" x ") + " at " + amount + ": " + across + " x " + down + " cells", async function () {
      const runs = await session.evaluate(function (args) {
        __layers.picture(args[0][0], args[0][1], function (ctx, W, H) {
          // Colour changes along both axes, so neighbouring cells differ.
          const image = ctx.createImageData(W, H);
          for (let y = 0; y < H; y++) {
            for (let x = 0; x < W; x++) {
              const i = 4 * (y * W + x);
              image.data[i] = 255 * x / W;
              image.data[i + 1] = 255 * y / H;
              image.data[i + 2] = 128;
              image.data[i + 3] = 255;
            }
          }
          ctx.putImageData(image, 0, 0);
        });
        __layers.run("applyFilters", args[1]);
        const count = function (line) {
          let n = 1;
          for (let i = 4; i < line.length; i += 4) if (line[i] !== line[i - 4] || line[i + 1] !== line[i - 3]) n++;
          return n;
        };
        return [count(paint.getImageData(0, Math.floor(args[0][1] / 3), args[0][0], 1).data),
          count(paint.getImageData(Math.floor(args[0][0] / 3), 0, 1, args[0][1]).data)];
      }, [size, filters({ px: amount })]);
      assert.deepEqual(runs, [across, down]);
    });
  }
});

describe("patterns from the page clock", function () {
  it("two renders of one frame state give the same grain, VHS bands and flicker; the next grain step differs", async function () {
    const prints = await session.evaluate(function (states) {
      return states.map(function (S) {
        __layers.picture(320, 180);
        __layers.run("applyFilters", S);
        return __layers.fingerprint();
      });
    }, [filters({ grain: 1, vhs: 1, flick: 1 }), filters({ grain: 1, vhs: 1, flick: 1 }), filters({ grain: 1, time: 3.45 }),
      filters({ grain: 1 })]);
    assert.equal(prints[0], prints[1]);
    assert.notEqual(prints[2], prints[3]);
  });
});

describe("without the engine's canvas filter", function () {
  it("the grade, contrast, saturation and bloom look as with it", async function () {
    const result = await session.evaluate(function (S) {
      return __layers.fallbackDifference("applyFilters", S, 240, 136);
    }, filters({ grade: 3, ct: 1.2, sat: 1.3, bloom: 0.7 }));
    // The two round differently; the bloom's contrast and brightness double
    // what the grade leaves.
    assert.ok(result.mean < 3.5 && result.max <= 16, JSON.stringify(result));
  });
});
