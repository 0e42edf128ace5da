// The two ways the page saves work on a frame must not change the picture:
// the background program variants that leave out switched-off blocks draw
// exactly the pixels of the full program for a table of frame states (every
// effect on and off, both 3D modes, kick shapes, mirror, the autopilot
// scenes, the thresholds of the glitch and smoke blocks), and the screen
// composited from the WebGL canvas beneath a transparent picture canvas
// equals the picture copied onto it. One page serves every case.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");

const W = 320;
const H = 180;
// A loaded 2-core machine compiles a variant in seconds.
const COMPILE_DEADLINE_MS = 180000;

let browser;
let session;
before(async function () {
  browser = await launch({ asBrowser: true });
  session = await openPage(browser, { draw: true });
  await session.evaluate(function (size) {
    for (const id of ["gl", "output"]) {
      document.getElementById(id).width = size[0];
      document.getElementById(id).height = size[1];
    }
  }, [W, H]);
});
after(async function () { await browser.close(); });

// Default-like inputs: liquid, ripple, wobble, swirl, slices, motion blur,
// RGB split and a kick colour, with every switchable block off.
const BASE = {
  phase: 1.3, base: 0.035, sub: 0.4, liquid: 0.8, cameraZoom: 1.04, angle: 0.03, zoomVelocity: 0.2, angleVelocity: 0.1,
  blur: 0.6, fx: 0.5, seed: 0.37, mode: 1, colorAmount: 0.8, sliceStrength: 0.04, sliceCount: 9, sliceAxis: 0, sliceSeed: 2,
  swirlStrength: 0.4, swirlRadius: 0.6, swirlDirection: 1, high: 0.3, highPhase: 2.1, highAmount: 0.6, highRGB: 0.5,
  autoType: -1, autoProgress: 0.45, autoMix: 0, autoSeed: 0.61, autoBeat: 0.7, mirrorAmount: 0.7, shockT: 0.35,
  glitchAmt: 0.8, glitchSeed: 5, d3Rx: 0.3, d3Ry: 0.9, d3Rz: 0.2, d3Pulse: 0.4, d3Size: 0.55, d3Mix: 0, smokeT: 7.5,
  d3StarT: 3.3
};

function scene(type, extra) {
  return Object.assign({ autoType: type, autoMix: 0.85 }, extra || {});
}

// name, changes to BASE, the blocks the frame's variant must have.
const FRAMES = [
  ["every switchable block off", {}, []],
  ["mirror left-right", { mirrorMode: 1 }, []],
  ["mirror top-bottom", { mirrorMode: 2 }, []],
  ["mirror both axes", { mirrorMode: 3 }, []],
  ["kick colours black and white", { mode: 3, fx: 1 }, []],
  ["strobe and particle fade", { light: 0.5, granuleFade: 0.6 }, []],
  ["cube", { d3Type: 1, d3Mix: 0.8 }, ["D3_CUBE"]],
  ["tunnel without stars", { d3Type: 2, d3Mix: 0.8 }, ["D3_TUNNEL"]],
  ["tunnel with stars", { d3Type: 2, d3Mix: 0.8, d3Stars: 1 }, ["D3_TUNNEL", "D3_STARS"]],
  ["shock ring", { shockAmt: 0.8 }, ["SHOCK"]],
  ["glitch", { glitchEnv: 0.9 }, ["GLITCH"]],
  ["glitch just above its threshold", { glitchEnv: 0.0126 }, ["GLITCH"]],
  ["glitch just below its threshold", { glitchEnv: 0.0124 }, ["GLITCH"]],
  ["glitch far below its threshold", { glitchEnv: 0.005 }, []],
  ["smoke", { smokeAmt: 0.7 }, ["SMOKE"]],
  ["smoke at its threshold", { smokeAmt: 0.001 }, ["SMOKE"]],
  ["scene echo fan", scene(0), ["SCENE_ECHO"]],
  ["scene portal rings", scene(1), ["SCENE_GEOMETRY"]],
  ["scene mirror fold", scene(3), ["SCENE_GEOMETRY"]],
  ["scene scan reveal", scene(4), ["SCENE_SCAN"]],
  ["scene tile wave", scene(5), ["SCENE_GEOMETRY"]],
  ["scene kaleidoscope", scene(6), ["SCENE_GEOMETRY"]],
  ["scene cube", scene(7, { d3Type: 1, d3Mix: 0.7 }), ["D3_CUBE"]],
  ["scene tunnel", scene(8, { d3Type: 2, d3Mix: 0.7 }), ["D3_TUNNEL"]],
  ["scene shockwave", scene(10), ["SHOCK"]],
  ["scene glitch blocks", scene(11), ["GLITCH"]],
  ["scene mosaic pulse", scene(12), ["SCENE_GEOMETRY"]],
  ["scene lens bulge", scene(13), ["SCENE_GEOMETRY"]],
  ["everything on", {
    mirrorMode: 3, d3Type: 2, d3Mix: 0.6, d3Stars: 1, shockAmt: 0.7, glitchEnv: 0.8, smokeAmt: 0.5, autoType: 12, autoMix: 0.6
  }, ["D3_TUNNEL", "D3_STARS", "SHOCK", "GLITCH", "SMOKE", "SCENE_GEOMETRY"]]
];

// Twelve kick shapes of all kinds spread over the frame (x, y, kind, strength).
const SHAPES = [];
for (let i = 0; i < 12; i++) SHAPES.push(0.1 + 0.07 * i, 0.2 + 0.05 * i, i % 10, 0.3 + 0.05 * i);

describe("background program variants", function () {
  it("draw the same pixels as the full program for every frame state, with only the blocks the state can switch on", async function () {
    const results = await session.evaluate(function (args) {
      const [base, frames, shapes, deadlineMs] = args;
      const read = function () {
        const pixels = new Uint8Array(4 * canvas.width * canvas.height);
        gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
        return pixels;
      };
      const out = [];
      for (const [name, changes] of frames) {
        const vals = {};
        for (const key of BG_KEYS) vals[key] = 0;
        Object.assign(vals, base, changes);
        const S = { vals: vals, px: 0.01, py: -0.02, pvx: 0.02, pvy: 0.01, shapes: shapes, replay: null };
        const key = backgroundVariantKey(vals);
        queueBackgroundVariant(key, true);
        const until = performance.now() + deadlineMs;
        while (key !== BG_ALL_BLOCKS && bgVariants.get(key).step !== "ready" && bgVariants.get(key).step !== "failed" &&
          performance.now() < until) advanceBackgroundVariants();
        const step = key === BG_ALL_BLOCKS ? "ready" : bgVariants.get(key).step;
        backgroundVariantsOff = true;
        drawScene(S, 0.016, vals.light);
        const full = read();
        backgroundVariantsOff = false;
        const usedVariant = backgroundPass(vals).program !== prog;
        drawScene(S, 0.016, vals.light);
        const variant = read();
        let differing = 0;
        for (let i = 0; i < full.length; i++) if (full[i] !== variant[i]) differing++;
        const blocks = BG_BLOCKS.filter(function (block, i) { return key & (1 << i); });
        out.push({ name: name, step: step, usedVariant: usedVariant || key === BG_ALL_BLOCKS, blocks: blocks, differing: differing,
          error: gl.getError() });
      }
      return out;
    }, [BASE, FRAMES, SHAPES, COMPILE_DEADLINE_MS]);
    const expected = FRAMES.map(function (row) {
      return { name: row[0], step: "ready", usedVariant: true, blocks: row[2], differing: 0, error: 0 };
    });
    for (const row of expected) row.blocks = row.blocks.slice().sort();
    for (const row of results) row.blocks.sort();
    assert.deepEqual(results, expected);
  });
});

describe("picture stacked over the WebGL canvas", function () {
  it("shows on screen exactly the picture that is copied when a layer, a recording or a render needs the copy", async function () {
    // The screen shows the picture pixel for pixel, on whole pixels.
    await session.page.addStyleTag({
      content: ".screen { flex: none !important; width: " + (W + 2) + "px !important; height: " + (H + 2) + "px !important; }"
    });
    const clip = await session.evaluate(function () {
      const box = output.getBoundingClientRect();
      const screen = document.querySelector(".screen");
      screen.style.left = (Math.ceil(box.left) - box.left) + "px";
      screen.style.top = (Math.ceil(box.top) - box.top) + "px";
      const placed = output.getBoundingClientRect();
      return { x: placed.left, y: placed.top, width: placed.width, height: placed.height };
    });
    const cases = [
      // name, what the frame has on, whether the picture is copied
      ["nothing needs the copy", {}, false],
      ["a plain logo drawn over the picture", { logo: true }, false],
      ["a layer's copy rule is on", { rule: true }, true],
      ["a layer's copy rule is off", { rule: false }, false],
      ["a recording runs", { recording: true }, true],
      ["a render runs", { rendering: true }, true]
    ];
    await session.evaluate(function () {
      window.__copyRuleOn = false;
      addPictureCopyRule(function (S) { return S.copyRule === true; });
      // An opaque logo picture, as the media area decodes it.
      window.__logo = document.createElement("canvas");
      __logo.width = 60;
      __logo.height = 30;
      const x = __logo.getContext("2d");
      x.fillStyle = "#10e070";
      x.fillRect(0, 0, 60, 30);
      x.fillStyle = "#f02040";
      x.fillRect(10, 5, 20, 20);
      LOGO_SLOT.off = true;
    });
    for (const [name, on, copied] of cases) {
      const drawn = await session.evaluate(function (args) {
        const [on, base] = args;
        const vals = {};
        for (const key of BG_KEYS) vals[key] = 0;
        Object.assign(vals, base);
        logoImage = on.logo ? __logo : null;
        recording = Boolean(on.recording);
        rendering = Boolean(on.rendering);
        drawScene({ vals: vals, px: 0, py: 0, pvx: 0, pvy: 0, shapes: new Array(48).fill(0), replay: null, copyRule: on.rule,
          logoV: "center", logoH: "center" }, 0.016, 0);
        recording = false;
        rendering = false;
        return { copied: !pictureBehind, shown: canvas.classList.contains("shown") };
      }, [on, BASE]);
      assert.deepEqual(drawn, { copied: copied, shown: !copied }, name);
      const png = await session.page.screenshot({ clip: clip });
      const comparison = await session.evaluate(async function (base64) {
        const image = new Image();
        image.src = "data:image/png;base64," + base64;
        await image.decode();
        const scratch = document.createElement("canvas");
        scratch.width = image.width;
        scratch.height = image.height;
        const context = scratch.getContext("2d");
        context.drawImage(image, 0, 0);
        const screen = context.getImageData(0, 0, scratch.width, scratch.height).data;
        const picture = paint.getImageData(0, 0, output.width, output.height).data;
        let differing = 0;
        let opaque = true;
        for (let i = 0; i < picture.length; i++) {
          if (i % 4 === 3) opaque = opaque && picture[i] === 255;
          else if (screen[i] !== picture[i]) differing++;
        }
        return { size: [scratch.width, scratch.height], differing: differing, opaque: opaque };
      }, png.toString("base64"));
      assert.deepEqual(comparison, { size: [W, H], differing: 0, opaque: true }, name);
    }
  });
});
