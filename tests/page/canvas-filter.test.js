// The canvas filter helper: with the engine's own `filter` switched off (as in
// WebKitGTK, which has none) the page's implementation must draw what
// Chromium's native canvas filter draws, for every filter function the 2D
// layers use, their chains, blur radii from 1 to 40 pixels, and drawing with
// alpha and a composite operation onto a picture.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");

let browser;
let session;
before(async function () {
  browser = await launch({ asBrowser: true });
  session = await openPage(browser);
  await session.evaluate(function () {
    // A test picture with hard edges, gradients, every hue, and transparent
    // and half-transparent parts.
    const source = document.createElement("canvas");
    source.width = 96;
    source.height = 64;
    const x = source.getContext("2d");
    const g = x.createLinearGradient(0, 0, 96, 0);
    for (let i = 0; i <= 6; i++) g.addColorStop(i / 6, "hsl(" + i * 60 + ", 90%, 50%)");
    x.fillStyle = g;
    x.fillRect(0, 0, 96, 40);
    x.fillStyle = "rgba(255, 255, 255, 0.5)";
    x.fillRect(10, 30, 40, 30);
    x.fillStyle = "#203040";
    x.beginPath();
    x.arc(70, 44, 14, 0, 2 * Math.PI);
    x.fill();
    x.fillStyle = "#f0e0c0";
    x.fillRect(4, 4, 6, 6);
    window.__source = source;

    // Draws the source through `filter` natively and with the page's own
    // implementation onto two canvases prepared the same way; returns the
    // mean and largest channel difference (alpha included) and how much the
    // filter changed the picture at all.
    window.__compare = function (filter, setup) {
      const draw = function (native) {
        const c = document.createElement("canvas");
        c.width = 128;
        c.height = 96;
        const ctx = c.getContext("2d");
        if (setup) setup(ctx);
        canvasFilterNative = native;
        filterDraw(ctx, filter, window.__source, 16, 16);
        canvasFilterNative = true;
        return ctx.getImageData(0, 0, c.width, c.height).data;
      };
      const plain = function () {
        const c = document.createElement("canvas");
        c.width = 128;
        c.height = 96;
        const ctx = c.getContext("2d");
        if (setup) setup(ctx);
        ctx.drawImage(window.__source, 16, 16);
        return ctx.getImageData(0, 0, c.width, c.height).data;
      };
      const a = draw(true);
      const b = draw(false);
      const p = plain();
      // Compared as premultiplied colour: what a pixel adds to the picture
      // (the colour of a nearly transparent pixel is too coarse to compare).
      const value = function (data, i) {
        return (i & 3) === 3 ? data[i] : data[i] * data[i | 3] / 255;
      };
      let sum = 0;
      let max = 0;
      let changed = 0;
      for (let i = 0; i < a.length; i++) {
        const d = Math.abs(value(a, i) - value(b, i));
        sum += d;
        max = Math.max(max, d);
        changed += Math.abs(value(a, i) - value(p, i));
      }
      return { mean: sum / a.length, max: max, changed: changed / a.length };
    };
  });
});
after(async function () {
  await session.close();
  await browser.close();
});

describe("canvas filters without the engine's own", function () {
  it("uses the engine's filter where it works", async function () {
    assert.equal(await session.evaluate(function () { return canvasFilterNative; }), true);
  });

  // Filter text → largest mean and largest single difference allowed (0 to
  // 255). Blurs differ a little in how they approximate the Gaussian.
  const colour = [1, 3];
  const blur = [1.5, 10];
  const cases = [
    ["grayscale(1)", colour], ["grayscale(.4)", colour], ["sepia(.7)", colour], ["sepia(100%)", colour],
    ["saturate(1.45)", colour], ["saturate(0)", colour], ["hue-rotate(18deg)", colour], ["hue-rotate(-0.5turn)", colour],
    ["brightness(.95)", colour], ["brightness(1.6)", colour], ["contrast(1.5)", colour], ["contrast(.9)", colour],
    // The whole-image filters' grade chains.
    ["sepia(.7) contrast(1.1) saturate(1.2)", colour],
    ["contrast(1.15) saturate(1.45)", colour],
    ["saturate(.8) hue-rotate(18deg) brightness(.95) contrast(1.1)", colour],
    ["contrast(1.5) saturate(.45) brightness(1.05)", colour],
    ["grayscale(.4) sepia(.3) contrast(.9) brightness(1.1)", colour],
    ["blur(1px)", blur], ["blur(2.5px)", blur], ["blur(6px)", blur], ["blur(14px)", blur], ["blur(40px)", blur],
    ["blur(4px) brightness(1.4)", blur], ["saturate(2) blur(3px)", blur]
  ];
  for (const [filter, limits] of cases) {
    it(filter, async function () {
      const result = await session.evaluate(function (f) { return window.__compare(f); }, filter);
      assert.ok(result.changed > 1, "the filter changes the picture: " + JSON.stringify(result));
      assert.ok(result.mean <= limits[0], "mean difference " + result.mean);
      assert.ok(result.max <= limits[1], "largest difference " + result.max);
    });
  }

  it("blends the filtered picture with the context's alpha and composite operation", async function () {
    const results = await session.evaluate(function () {
      const out = [];
      for (const operation of ["lighter", "source-over", "multiply"]) {
        out.push(window.__compare("blur(5px) saturate(1.3)", function (ctx) {
          ctx.fillStyle = "#405060";
          ctx.fillRect(0, 0, 128, 96);
          ctx.globalAlpha = 0.55;
          ctx.globalCompositeOperation = operation;
        }));
      }
      return out;
    });
    for (const result of results) assert.ok(result.mean <= 1.5 && result.max <= 10, JSON.stringify(result));
  });

  it("filters a picture drawn enlarged at its own size and gives the engine's look", async function () {
    // A half-size glow spread over the frame: the blur's radius stays in
    // canvas pixels whatever the enlargement.
    const results = await session.evaluate(function () {
      const small = document.createElement("canvas");
      small.width = 48;
      small.height = 32;
      small.getContext("2d").drawImage(window.__source, 0, 0, 48, 32);
      return [[2, "blur(6px)"], [2.5, "blur(12px) brightness(1.3)"], [2, "blur(3px)"]].map(function (c) {
        const draw = function (native) {
          const out = document.createElement("canvas");
          out.width = 160;
          out.height = 120;
          const ctx = out.getContext("2d");
          ctx.fillStyle = "#203040";
          ctx.fillRect(0, 0, 160, 120);
          ctx.globalCompositeOperation = "lighter";
          canvasFilterNative = native;
          filterDraw(ctx, c[1], small, 10, 10, 48 * c[0], 32 * c[0]);
          canvasFilterNative = true;
          return ctx.getImageData(0, 0, 160, 120).data;
        };
        const a = draw(true);
        const b = draw(false);
        let sum = 0;
        let max = 0;
        for (let i = 0; i < a.length; i++) {
          sum += Math.abs(a[i] - b[i]);
          max = Math.max(max, Math.abs(a[i] - b[i]));
        }
        return { filter: c[1], mean: sum / a.length, max: max };
      });
    });
    for (const result of results) assert.ok(result.mean <= 1.5 && result.max <= 12, JSON.stringify(result));
  });

  it("draws text the engine refuses unfiltered, as the engine does", async function () {
    const results = await session.evaluate(function () {
      return ["blur(3)", "glow(2px)", "brightness(-1)", "none", ""].map(function (f) { return window.__compare(f); });
    });
    for (const result of results) assert.deepEqual([result.mean, result.changed], [0, 0]);
  });
});
