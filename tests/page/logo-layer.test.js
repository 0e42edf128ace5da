// The logo layer: where the logo lands for each placement (and that nothing
// else changes), the six blend modes, the chrome look, shards at rest looking
// whole, dust that takes its halos with it, the same state drawn alike, the
// texture sizes, and the cases where the layer leaves the logo to the plain
// fallback: a failed upload, a lost context, a picture without pixels.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const { neutralState, drawingHelpers } = require("./support/frames");

let browser;
before(async function () { browser = await launch({ asBrowser: true }); });
after(async function () { await browser.close(); });

// The logo inputs of a plain flat logo, changed by `changes`.
function logoInputs(changes) {
  return Object.assign({
    mode: 0, burst: 0, size: 1, depth: 0, pulse: 0, time: 0, spinY: 0, rot: 0, bm: 0, glow: 0, kz: 0, spinX: 0, shine: 0.5,
    tint: 0, tr: 1, tg: 1, tb: 1
  }, changes || {});
}

// Page-side helpers besides the drawing helpers: a solid picture, a pixel of
// a picture, and the errors logged.
function installHelpers() {
  window.__solid = function (w, h, colour) {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    const x = c.getContext("2d");
    x.fillStyle = colour;
    x.fillRect(0, 0, w, h);
    return c;
  };
  window.__pixel = function (data, x, y) {
    const at = 4 * (Math.floor(y) * output.width + Math.floor(x));
    return [data[at], data[at + 1], data[at + 2]];
  };
  window.__errors = [];
  const error = console.error;
  console.error = function (label) {
    window.__errors.push(String(label));
    return error.apply(console, arguments);
  };
}

async function open() {
  const session = await openPage(browser, { draw: true });
  await session.evaluate(drawingHelpers);
  await session.evaluate(installHelpers);
  return session;
}

async function logoState(session, changes, placement) {
  return neutralState(session, {}, Object.assign({ logo: logoInputs(changes), logoV: "center", logoH: "center" }, placement));
}

describe("placement", function () {
  // Picture size, logo size, placement → the rectangle the logo covers in a
  // 320 x 180 frame.
  const cases = [
    ["top right", [100, 50], 1, "top", "right", [264, 7.2, 44.8, 22.4]],
    ["bottom left", [100, 50], 1, "bottom", "left", [11.2, 150.4, 44.8, 22.4]],
    ["centred", [100, 50], 1, "center", "center", [137.6, 78.8, 44.8, 22.4]],
    ["bottom right, twice the size", [100, 50], 2, "bottom", "right", [219.2, 128, 89.6, 44.8]],
    ["a tall logo is limited by the height", [20, 100], 1, "top", "left", [11.2, 7.2, 5.76, 28.8]],
    ["a logo wider than the frame is centred across and kept inside down", [100, 50], 8, "top", "left", [-19.2, 0.8, 358.4, 179.2]]
  ];
  it("covers the rectangle of its placement and changes nothing outside it", async function () {
    const session = await open();
    const S = await logoState(session);
    const results = await session.evaluate(function (args) {
      const state = args[0];
      __size(320, 180);
      return args[1].map(function (row) {
        const [, size, scale, vertical, horizontal] = row;
        state.logo.size = scale;
        state.logoV = vertical;
        state.logoH = horizontal;
        logoImage = null;
        const without = __draw(state);
        logoImage = __solid(size[0], size[1], "#00ff00");
        const drawn = __draw(state);
        const [x, y, w, h] = row[5];
        const inside = [[x + w / 2, y + h / 2], [x + 2, y + 2], [x + w - 2, y + h - 2]].filter(function (p) {
          return p[0] >= 0 && p[0] < 320 && p[1] >= 0 && p[1] < 180;
        });
        let changedOutside = 0;
        for (let py = 0; py < 180; py++) {
          for (let px = 0; px < 320; px++) {
            const near = px > x - 2 && px < x + w + 1 && py > y - 2 && py < y + h + 1;
            if (near) continue;
            const a = __pixel(without, px, py);
            const b = __pixel(drawn, px, py);
            if (a[0] !== b[0] || a[1] !== b[1] || a[2] !== b[2]) changedOutside++;
          }
        }
        return { inside: inside.map(function (p) { return __pixel(drawn, p[0], p[1]); }), changedOutside: changedOutside };
      });
    }, [S, cases]);
    results.forEach(function (result, i) {
      for (const colour of result.inside) assert.ok(colour[1] > 240 && colour[0] < 15 && colour[2] < 15, cases[i][0] + ": " + colour);
      assert.equal(result.changedOutside, 0, cases[i][0] + ": pixels changed outside the logo");
    });
    assert.deepEqual(await session.evaluate(function () { return window.__errors; }), []);
    await session.close();
  });

  it("keeps the corner rule of the plain logo", async function () {
    const session = await open();
    const corners = await session.evaluate(function () {
      return [
        videoLogoPosition(1280, 720, 200, 100, "bottom", "left"),
        videoLogoPosition(1280, 720, 200, 100, "top", "right"),
        videoLogoPosition(1280, 720, 200, 100, "center", "center"),
        videoLogoPosition(1280, 720, 1300, 100, "top", "left"),
        videoLogoPosition(1280, 720, 200, 800, "bottom", "right")
      ];
    });
    assert.deepEqual(corners, [
      { x: 44.800000000000004, y: 591.2 }, { x: 1035.2, y: 28.8 }, { x: 540, y: 310 }, { x: -10, y: 28.8 }, { x: 1035.2, y: -40 }
    ]);
    await session.close();
  });
});

describe("looks", function () {
  // Blend mode over a grey picture (0.5) of a logo coloured (0.6, 0.2, 0.9),
  // which the flat look draws 4 % brighter: s = (0.624, 0.208, 0.936).
  const s = [0.624, 0.208, 0.936];
  const d = 128 / 255;
  const modes = [
    ["normal", 0, s],
    ["add", 1, s.map(function (v) { return Math.min(1, v + d); })],
    ["screen", 2, s.map(function (v) { return v + d * (1 - v); })],
    ["multiply", 3, s.map(function (v) { return v * d; })],
    ["exclusion", 4, s.map(function (v) { return v * (1 - d) + d * (1 - v); })],
    ["invert", 5, s.map(function (v) { return v * (1 - d); })]
  ];
  it("blends in each of the six modes", async function () {
    const session = await open();
    const S = await logoState(session);
    const colours = await session.evaluate(function (args) {
      __size(320, 180);
      upload(__solid(16, 16, "rgb(128,128,128)"));
      logoImage = __solid(100, 50, "rgb(153,51,229.5)");
      return args[1].map(function (row) {
        args[0].logo.bm = row[1];
        return __pixel(__draw(args[0]), 160, 90);
      });
    }, [S, modes]);
    colours.forEach(function (colour, i) {
      const expected = modes[i][2].map(function (v) { return Math.round(255 * v); });
      for (let k = 0; k < 3; k++) assert.ok(Math.abs(colour[k] - expected[k]) <= 3, modes[i][0] + ": " + colour + ", expected " + expected);
    });
    await session.close();
  });

  it("multiply over white keeps the logo's colours", async function () {
    const session = await open();
    const S = await logoState(session, { bm: 3 });
    const colour = await session.evaluate(function (state) {
      __size(320, 180);
      upload(__solid(16, 16, "#ffffff"));
      logoImage = __solid(100, 50, "rgb(100,150,50)");
      return __pixel(__draw(state), 160, 90);
    }, S);
    assert.deepEqual(colour.map(function (v, k) { return Math.abs(v - Math.round([100, 150, 50][k] * 1.04)) <= 2; }), [true, true, true]);
    await session.close();
  });

  it("shades chrome with the environment even without depth, and recolours by tint", async function () {
    const session = await open();
    const S = await logoState(session);
    const result = await session.evaluate(function (state) {
      __size(320, 180);
      upload(__solid(16, 16, "#000000"));
      logoImage = __solid(100, 50, "rgb(200,40,40)");
      const look = function (tint) {
        state.logo.tint = tint;
        state.logo.tr = 0;
        state.logo.tg = 0.5;
        state.logo.tb = 1;
        const data = __draw(state);
        const row = [];
        for (let y = 80; y <= 100; y += 2) row.push(__pixel(data, 160, y));
        return row;
      };
      return { original: look(0), white: look(1), black: look(2), colour: look(3), invert: look(4), chrome: look(5) };
    }, S);
    const near = function (a, b) { return a.every(function (v, k) { return Math.abs(v - b[k]) <= 3; }); };
    assert.ok(near(result.original[0], [208, 42, 42]), "original " + result.original[0]);
    assert.ok(near(result.white[0], [255, 255, 255]), "white " + result.white[0]);
    assert.ok(near(result.black[0], [0, 0, 0]), "black " + result.black[0]);
    assert.ok(near(result.colour[0], [0, 133, 255]), "custom colour " + result.colour[0]);
    assert.ok(near(result.invert[0], [57, 224, 224]), "invert " + result.invert[0]);
    // Chrome: lit by the environment, so the flat logo shows a range of
    // light from top to bottom instead of the flat white look.
    const greens = result.chrome.map(function (c) { return c[1]; });
    assert.ok(Math.max.apply(null, greens) - Math.min.apply(null, greens) > 30, "chrome " + JSON.stringify(result.chrome));
    await session.close();
  });

  it("shards at rest look like the whole logo", async function () {
    const session = await open();
    const S = await logoState(session, { size: 4, glow: 0 });
    const difference = await session.evaluate(function (state) {
      __size(320, 180);
      const logo = document.createElement("canvas");
      logo.width = 200;
      logo.height = 100;
      const x = logo.getContext("2d");
      for (let i = 0; i < 200; i++) {
        for (let j = 0; j < 100; j++) {
          x.fillStyle = "rgb(" + Math.round(i * 255 / 199) + ",90," + Math.round(j * 255 / 99) + ")";
          x.fillRect(i, j, 1, 1);
        }
      }
      logoImage = logo;
      const flat = __draw(state);
      state.logo.mode = 2;
      const shards = __draw(state);
      return __largestDifference(flat, shards);
    }, S);
    assert.ok(difference <= 2, "shatter at burst 0 differs from the flat logo by " + difference);
    await session.close();
  });
});

describe("dust", function () {
  // Every draw of the logo's mesh (halos and layers) at full dust and in the
  // flat logo: how many of them changed pixels, and how many pixels of the
  // logo's colour the frame shows.
  it("takes the whole logo and its halos away at full dust, and gives them back as it fades", async function () {
    const session = await open();
    const S = await logoState(session, { glow: 1, kz: 1, time: 0.3, depth: 0.5 });
    const result = await session.evaluate(function (state) {
      __size(320, 180);
      upload(__solid(16, 16, "#000000"));
      logoImage = __solid(100, 50, "#00ff00");
      const drawArrays = gl.drawArrays;
      const probe = function () {
        const draws = [];
        const before = new Uint8Array(4 * 320 * 180);
        const after = new Uint8Array(4 * 320 * 180);
        gl.drawArrays = function (kind) {
          const mesh = logoGL && gl.getParameter(gl.CURRENT_PROGRAM) === logoGL.mesh.program;
          if (mesh) gl.readPixels(0, 0, 320, 180, gl.RGBA, gl.UNSIGNED_BYTE, before);
          const out = drawArrays.apply(gl, arguments);
          if (mesh) {
            gl.readPixels(0, 0, 320, 180, gl.RGBA, gl.UNSIGNED_BYTE, after);
            let changed = 0;
            for (let i = 0; i < after.length; i++) if (after[i] !== before[i]) changed++;
            draws.push(changed);
          }
          return out;
        };
        const data = __draw(state);
        gl.drawArrays = drawArrays;
        let green = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i + 1] > 128) green++;
        return { draws: draws, green: green };
      };
      const flat = probe();
      state.logo.mode = 1;
      state.logo.burst = 1;
      const full = probe();
      state.logo.burst = 0.4;
      const fading = probe();
      return { flat: flat, full: full, fading: fading };
    }, S);
    // 16 glow copies, 3 kick copies and 21 layers of depth 0.5.
    assert.equal(result.flat.draws.length, 40);
    assert.ok(result.flat.draws.every(function (n) { return n > 0; }), "flat: " + result.flat.draws);
    assert.equal(result.full.draws.length, 40);
    assert.deepEqual(result.full.draws.filter(function (n) { return n > 0; }), [], "full dust: a halo or layer still drew");
    assert.ok(result.full.green > 0, "the dust shows");
    assert.ok(result.fading.draws.some(function (n) { return n > 0; }), "as the dust fades the logo returns");
    const sum = function (list) { return list.reduce(function (a, b) { return a + b; }, 0); };
    assert.ok(sum(result.fading.draws) < sum(result.flat.draws), "part of the logo is still dust");
    await session.close();
  });
});

describe("repeatability", function () {
  it("draws the same state twice alike, with every effect on", async function () {
    const session = await open();
    const S = await logoState(session, { mode: 1, burst: 0.5, depth: 0.7, spinY: 0.5, spinX: -0.2, rot: 0.3, glow: 0.8, kz: 0.9, pulse: 0.2, time: 5.5, tint: 6, tr: 1, tg: 0.7, tb: 0.2, size: 3 });
    const difference = await session.evaluate(function (state) {
      __size(256, 144);
      logoImage = __solid(120, 80, "#3080ff");
      const first = __draw(state);
      const second = __draw(state);
      return [__largestDifference(first, second), gl.getError(), gl.getParameter(gl.CURRENT_PROGRAM) === prog];
    }, S);
    assert.deepEqual(difference, [0, 0, true]);
    await session.close();
  });
});

describe("texture", function () {
  it("holds the picture in the smallest power-of-two size, at most 2048", async function () {
    const session = await open();
    const sizes = await session.evaluate(function () {
      return [[600, 300], [3000, 3000], [1, 1], [1024, 1025]].map(function (size) {
        logoUpload(__solid(size[0], size[1], "#ffffff"));
        return [logoGL.tw, logoGL.th];
      });
    });
    assert.deepEqual(sizes, [[1024, 512], [2048, 2048], [1, 1], [1024, 2048]]);
    await session.close();
  });
});

describe("fallback", function () {
  it("leaves a logo whose upload failed to the plain logo instead of showing the last one", async function () {
    const session = await open();
    const S = await logoState(session, { size: 2 });
    const result = await session.evaluate(function (state) {
      __size(320, 180);
      logoImage = __solid(100, 50, "#ff0000");
      const first = __pixel(__draw(state), 160, 90);
      const texImage2D = gl.texImage2D;
      gl.texImage2D = function () { throw new Error("upload refused"); };
      logoImage = __solid(100, 50, "#00ff00");
      const failed = __pixel(__draw(state), 160, 90);
      __draw(state);
      gl.texImage2D = texImage2D;
      return [first, failed, logoGL.ok, window.__errors];
    }, S);
    assert.deepEqual(result[0], [255, 0, 0]);
    assert.ok(result[1][1] > 240 && result[1][0] < 15, "the plain logo shows the new picture: " + result[1]);
    assert.equal(result[2], true);
    assert.deepEqual(result[3], ["logo upload"]);
    await session.close();
  });

  it("draws nothing for a picture without pixels", async function () {
    const session = await open();
    const S = await logoState(session);
    const result = await session.evaluate(function (state) {
      __size(160, 90);
      logoImage = null;
      const without = __draw(state);
      return [[0, 50], [50, 0], [0, 0]].map(function (size) {
        logoImage = __solid(size[0], size[1], "#00ff00");
        const drawn = __draw(state);
        return [logoDraw(state), __largestDifference(without, drawn), gl.getError()];
      }).concat([window.__errors]);
    }, S);
    assert.deepEqual(result, [[false, 0, 0], [false, 0, 0], [false, 0, 0], []]);
    await session.close();
  });

  it("leaves the logo to the plain logo while the context is lost and draws it again once it is back", async function () {
    const session = await open();
    const S = await logoState(session, { tint: 3, tr: 0, tg: 0, tb: 1 });
    const during = await session.evaluate(function (state) {
      __size(320, 180);
      logoImage = __solid(100, 50, "#00ff00");
      const before = logoDraw(state);
      window.__lose = gl.getExtension("WEBGL_lose_context");
      window.__restored = false;
      canvas.addEventListener("webglcontextrestored", function () { window.__restored = true; });
      window.__lose.loseContext();
      drawScene(state, 0.016, 0);
      return [before, logoDraw(state), logoGL.ok, window.__errors];
    }, S);
    assert.deepEqual(during, [true, false, true, []]);
    await session.evaluate(function () { window.__lose.restoreContext(); });
    await session.page.waitForFunction(function () { return window.__restored && !gl.isContextLost(); }, null, { timeout: 60000 })
      .catch(function (error) { throw new Error("waited 60 s for the WebGL context to come back: " + error.message); });
    const afterwards = await session.evaluate(function (state) {
      const drew = logoDraw(state);
      const pixel = new Uint8Array(4);
      gl.readPixels(160, 90, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      return [drew, logoGL.ok, Array.from(pixel.slice(0, 3)), window.__errors];
    }, S);
    assert.deepEqual(afterwards, [true, true, [0, 0, 255], []]);
    await session.close();
  });
});

describe("switched off", function () {
  it("makes no WebGL call without a logo picture", async function () {
    const session = await open();
    const S = await logoState(session);
    const result = await session.evaluate(function (state) {
      logoImage = null;
      let drew = null;
      const count = __countGlCalls(function () { drew = logoDraw(state); });
      return [drew, count];
    }, S);
    assert.deepEqual(result, [false, 0]);
    await session.close();
  });
});
