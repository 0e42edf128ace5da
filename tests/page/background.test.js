// Pixel invariants of the background pass, drawn through the frame composer
// from crafted frame states: the neutral frame is the cover-fitted picture,
// uploaded pictures keep their orientation, mirror symmetry, cube dimming,
// strobe white, particle fade, filled and outlined kick shapes, clocks that
// keep their precision and wrap without a visible jump, and a pass that
// rebinds its own WebGL state whatever another layer left behind.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const { neutralState } = require("./support/frames");

let browser;
before(async function () { browser = await launch({ asBrowser: true }); });
after(async function () { await browser.close(); });

// Page-side helpers: canvas size, test pictures, drawing a state and reading
// `output` back, comparing pictures.
function installHelpers() {
  window.__size = function (w, h) {
    for (const id of ["gl", "output"]) {
      document.getElementById(id).width = w;
      document.getElementById(id).height = h;
    }
  };
  window.__draw = function (S) {
    drawScene(S, 0.016, S.vals.light);
    return paint.getImageData(0, 0, output.width, output.height).data;
  };
  // A picture with four coloured quadrants: red, green / blue, white.
  window.__quadrants = function (w, h) {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    const x = c.getContext("2d");
    const colours = [["#ff0000", "#00ff00"], ["#0000ff", "#ffffff"]];
    for (let row = 0; row < 2; row++) {
      for (let col = 0; col < 2; col++) {
        x.fillStyle = colours[row][col];
        x.fillRect(col * w / 2, row * h / 2, w / 2, h / 2);
      }
    }
    return c;
  };
  window.__pixel = function (data, w, x, y) {
    const at = 4 * (y * w + x);
    return [data[at], data[at + 1], data[at + 2]];
  };
  // Mean and largest channel difference of two RGBA pictures, optionally
  // with the second scaled.
  window.__diff = function (a, b, scale) {
    let sum = 0;
    let max = 0;
    let count = 0;
    for (let i = 0; i < a.length; i += 4) {
      for (let k = 0; k < 3; k++) {
        const d = Math.abs(a[i + k] - (scale === undefined ? b[i + k] : b[i + k] * scale));
        sum += d;
        max = Math.max(max, d);
        count++;
      }
    }
    return { mean: sum / count, max: max };
  };
}

async function open() {
  const session = await openPage(browser, { draw: true });
  await session.evaluate(installHelpers);
  return session;
}

describe("picture", function () {
  it("neutral inputs show the default picture cover-fitted and centred", async function () {
    const session = await open();
    const S = await neutralState(session, { swirlRadius: 0 });
    const result = await session.evaluate(function (state) {
      __size(1280, 720);
      const drawn = __draw(state);
      // The default picture as it is described: a diagonal gradient under 18
      // turned ellipses, 1200 x 1200, cropped top and bottom to 16:9.
      const picture = document.createElement("canvas");
      picture.width = 1200;
      picture.height = 1200;
      const x = picture.getContext("2d");
      const g = x.createLinearGradient(0, 0, 1200, 1200);
      g.addColorStop(0, "#ee7938");
      g.addColorStop(0.5, "#5f35b9");
      g.addColorStop(1, "#19bec5");
      x.fillStyle = g;
      x.fillRect(0, 0, 1200, 1200);
      x.lineWidth = 16;
      for (let i = 0; i < 18; i++) {
        x.beginPath();
        x.ellipse(600, 600, 70 + 34 * i, 90 + 45 * i, 0.17 * i, 0, 2 * Math.PI);
        x.strokeStyle = i % 2 ? "#140f2b" : "#cbd0f9";
        x.stroke();
      }
      const reference = document.createElement("canvas");
      reference.width = 1280;
      reference.height = 720;
      const r = reference.getContext("2d");
      r.drawImage(picture, 0, (1200 - 675) / 2, 1200, 675, 0, 0, 1280, 720);
      return [__diff(drawn, r.getImageData(0, 0, 1280, 720).data), iw, ih];
    }, S);
    assert.deepEqual(result.slice(1), [1200, 1200]);
    assert.ok(result[0].mean < 0.1, "mean difference " + result[0].mean);
    assert.ok(result[0].max <= 2, "largest difference " + result[0].max);
    await session.close();
  });

  it("shows an uploaded picture upright and cropped to cover, whatever row order another layer set", async function () {
    const session = await open();
    const S = await neutralState(session);
    const corners = await session.evaluate(function (state) {
      __size(128, 72);
      const out = [];
      // Wider than 16:9 (cropped left and right) and taller (cropped top and bottom).
      for (const [w, h] of [[512, 128], [64, 256]]) {
        gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
        upload(__quadrants(w, h));
        const d = __draw(state);
        out.push([__pixel(d, 128, 2, 2), __pixel(d, 128, 125, 2), __pixel(d, 128, 2, 69), __pixel(d, 128, 125, 69)]);
      }
      return out;
    }, S);
    const expected = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]];
    assert.deepEqual(corners, [expected, expected]);
    await session.close();
  });

  it("maps a picture at its own scale pixel for pixel", async function () {
    const session = await open();
    const S = await neutralState(session);
    const result = await session.evaluate(function (state) {
      __size(256, 144);
      const c = document.createElement("canvas");
      c.width = 256;
      c.height = 256;
      const x = c.getContext("2d");
      const image = x.createImageData(256, 256);
      for (let y = 0; y < 256; y++) {
        for (let i = 0; i < 256; i++) {
          const at = 4 * (y * 256 + i);
          image.data[at] = i;
          image.data[at + 1] = y;
          image.data[at + 2] = (i * 7 + y * 13) % 256;
          image.data[at + 3] = 255;
        }
      }
      x.putImageData(image, 0, 0);
      upload(c);
      const d = __draw(state);
      // 16:9 out of a square: rows 56 to 199 of the picture, all columns.
      let worst = 0;
      for (let y = 0; y < 144; y++) {
        for (let i = 0; i < 256; i++) {
          const a = __pixel(d, 256, i, y);
          const b = [i, y + 56, (i * 7 + (y + 56) * 13) % 256];
          for (let k = 0; k < 3; k++) worst = Math.max(worst, Math.abs(a[k] - b[k]));
        }
      }
      return worst;
    }, S);
    assert.ok(result <= 1, "largest difference " + result);
    await session.close();
  });
});

describe("effects", function () {
  it("mirror mode 3 at full amount is symmetric in both axes", async function () {
    const session = await open();
    const S = await neutralState(session, { mirrorMode: 3, mirrorAmount: 1 });
    const worst = await session.evaluate(function (state) {
      __size(128, 72);
      upload(__quadrants(300, 200));
      const d = __draw(state);
      let max = 0;
      for (let y = 0; y < 72; y++) {
        for (let x = 0; x < 128; x++) {
          const p = __pixel(d, 128, x, y);
          for (const q of [__pixel(d, 128, 127 - x, y), __pixel(d, 128, x, 71 - y)]) {
            for (let k = 0; k < 3; k++) max = Math.max(max, Math.abs(p[k] - q[k]));
          }
        }
      }
      return [max, __pixel(d, 128, 2, 2)];
    }, S);
    assert.ok(worst[0] <= 1, "asymmetry " + worst[0]);
    assert.deepEqual(worst[1], [0, 255, 0], "every quarter shows the picture's top-right quadrant");
    await session.close();
  });

  // Inputs → the expected picture as a factor of the neutral one (or white).
  const scaled = [
    ["the cube at mix 0.5 dims the picture around it by 35 %", { d3Type: 1, d3Mix: 0.5, d3Size: 0.3 }, 0.65, true],
    ["the particle fade leaves 4 % of the picture", { granuleFade: 1 }, 0.04, false],
    ["the strobe makes the frame white whatever else is set", { light: 1, fx: 1, colorAmount: 1, mode: 2, d3Type: 2, d3Mix: 1 }, "white", false,
      { shapes: [0.5, 0.5, 1, 1, 0.3, 0.4, 3, 0.8].concat(Array(40).fill(0)) }]
  ];
  for (const [name, vals, factor, cornersOnly, extra] of scaled) {
    it(name, async function () {
      const session = await open();
      const plain = await neutralState(session);
      const S = await neutralState(session, vals, extra);
      const result = await session.evaluate(function (args) {
        __size(128, 72);
        const neutral = __draw(args[0]).slice();
        const d = __draw(args[1]);
        if (args[2] === "white") return __diff(d, neutral.map(function () { return 255; }));
        if (!args[3]) return __diff(d, neutral, args[2]);
        // The cube covers the middle; the corners miss it.
        const corners = [];
        for (const [x, y] of [[1, 1], [126, 1], [1, 70], [126, 70]]) {
          const a = __pixel(d, 128, x, y);
          const b = __pixel(neutral, 128, x, y);
          corners.push(Math.max.apply(null, a.map(function (v, k) { return Math.abs(v - b[k] * args[2]); })));
        }
        const centre = __pixel(d, 128, 64, 36);
        return { max: Math.max.apply(null, corners), mean: 0, centreDiffers: centre.join() !== __pixel(neutral, 128, 64, 36).join() };
      }, [plain, S, factor, cornersOnly]);
      assert.ok(result.max <= 1.5, name + ": " + JSON.stringify(result));
      if (cornersOnly) assert.equal(result.centreDiffers, true, "the cube is drawn in the middle");
      await session.close();
    });
  }

  it("draws kind 1 filled and the other kinds as outlines, 0.013 of the frame high at full strength", async function () {
    const session = await open();
    const S = await neutralState(session, { seed: 0.4 });
    const covered = await session.evaluate(function (state) {
      __size(1280, 720);
      const red = document.createElement("canvas");
      red.width = 16;
      red.height = 16;
      red.getContext("2d").fillStyle = "#ff0000";
      red.getContext("2d").fillRect(0, 0, 16, 16);
      upload(red);
      const out = {};
      for (const kind of [1, 3, 4]) {
        state.shapes = Array(48).fill(0);
        state.shapes.splice(0, 4, 0.5, 0.5, kind, 1);
        const d = __draw(state);
        let changed = 0;
        for (let y = 320; y < 400; y++) for (let x = 600; x < 680; x++) if (__pixel(d, 1280, x, y).join() !== "255,0,0") changed++;
        out[kind] = {
          centre: __pixel(d, 1280, 640, 360).join() !== "255,0,0",
          // 0.013 · 720 = 9.4 px from the centre lies on the outline.
          edge: __pixel(d, 1280, 649, 360).join() !== "255,0,0",
          changed: changed
        };
      }
      return out;
    }, S);
    assert.deepEqual([covered[1].centre, covered[3].centre, covered[4].centre], [true, false, false]);
    assert.deepEqual([covered[3].edge, covered[4].edge], [true, true], "outlines lie at the shape's size");
    assert.ok(covered[1].changed > 60 && covered[1].changed < 300, "a small plus sign: " + covered[1].changed);
    assert.ok(covered[3].changed > 40 && covered[3].changed < 200, "a thin ring: " + covered[3].changed);
    await session.close();
  });
});

describe("clocks", function () {
  // A clock at a point where its wrapped form jumps, and at a huge value: the
  // picture a hair before and after differs no more than at a small value.
  const clocks = [
    ["the liquid phase where the first noise drift wraps", { base: 0.2, liquid: 1, sub: 1 }, "phase", 512 / 0.13],
    ["the liquid phase after weeks", { base: 0.2, liquid: 1, sub: 1 }, "phase", 4e6],
    ["the smoke clock after weeks", { smokeAmt: 1 }, "smokeT", 2e6],
    ["the star travel where the stars wrap", { d3Type: 2, d3Mix: 1, d3Stars: 1, d3Ry: 3 }, "d3StarT", 6400 / 7],
    ["the star travel after weeks", { d3Type: 2, d3Mix: 1, d3Stars: 1, d3Ry: 3 }, "d3StarT", 3e6 + 0.37],
    ["the tunnel turn after weeks", { d3Type: 2, d3Mix: 1, d3Ry: 3 }, "d3Rz", 1e6],
    ["the cube turn after weeks", { d3Type: 1, d3Mix: 1, d3Size: 0.5 }, "d3Ry", 1e6]
  ];
  for (const [name, vals, key, at] of clocks) {
    it(name, async function () {
      const session = await open();
      const S = await neutralState(session, Object.assign({ swirlRadius: 0.65 }, vals));
      const result = await session.evaluate(function (args) {
        __size(256, 144);
        const state = args[0];
        const draw = function (value) {
          state.vals[args[1]] = value;
          return __draw(state).slice();
        };
        const step = 0.003;
        const small = __diff(draw(1.5 - step), draw(1.5 + step));
        const large = __diff(draw(args[2] - step), draw(args[2] + step));
        return { small: small, large: large };
      }, [S, key, at]);
      assert.ok(result.large.mean <= result.small.mean * 3 + 0.05, JSON.stringify(result));
      assert.ok(result.large.max <= Math.max(8, result.small.max * 3), JSON.stringify(result));
      await session.close();
    });
  }
});

describe("shared WebGL state", function () {
  it("rebinds its program, quad, picture and the screen whatever another layer left bound", async function () {
    const session = await open();
    const S = await neutralState(session, { base: 0.1, liquid: 1, sub: 1, phase: 2 });
    const result = await session.evaluate(function (state) {
      __size(128, 72);
      const clean = __draw(state).slice();
      // Another layer's leftovers: its own program, a short buffer on two
      // attributes, a framebuffer, blending, another texture on unit 0 and
      // another unit active, flipped rows.
      const vs = gl.createShader(gl.VERTEX_SHADER);
      gl.shaderSource(vs, "attribute vec2 p; attribute float q; void main() { gl_Position = vec4(p, q, 1.0); }");
      gl.compileShader(vs);
      const fs = gl.createShader(gl.FRAGMENT_SHADER);
      gl.shaderSource(fs, "precision mediump float; void main() { gl_FragColor = vec4(1.0); }");
      gl.compileShader(fs);
      const other = gl.createProgram();
      gl.attachShader(other, vs);
      gl.attachShader(other, fs);
      gl.bindAttribLocation(other, 0, "p");
      gl.bindAttribLocation(other, 1, "q");
      gl.linkProgram(other);
      gl.useProgram(other);
      const short = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, short);
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(3), gl.STATIC_DRAW);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 1, gl.FLOAT, false, 0, 0);
      gl.enableVertexAttribArray(1);
      gl.vertexAttribPointer(1, 1, gl.FLOAT, false, 0, 0);
      const target = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, target);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 4, 4, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      const fb = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, target, 0);
      gl.enable(gl.BLEND);
      gl.enable(gl.DEPTH_TEST);
      gl.viewport(0, 0, 4, 4);
      gl.activeTexture(gl.TEXTURE5);
      const again = __draw(state);
      const restored = gl.getParameter(gl.CURRENT_PROGRAM) === prog && gl.getParameter(gl.ARRAY_BUFFER_BINDING) === buffer &&
        gl.getParameter(gl.ACTIVE_TEXTURE) === gl.TEXTURE0 && gl.getParameter(gl.TEXTURE_BINDING_2D) === tex &&
        !gl.isEnabled(gl.BLEND) && !gl.isEnabled(gl.DEPTH_TEST) && gl.getVertexAttrib(1, gl.VERTEX_ATTRIB_ARRAY_ENABLED) === false;
      return { diff: __diff(again, clean), restored: restored, error: gl.getError() };
    }, S);
    assert.deepEqual(result, { diff: { mean: 0, max: 0 }, restored: true, error: 0 });
    await session.close();
  });
});
