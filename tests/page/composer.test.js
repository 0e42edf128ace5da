// The frame composer: the layer slots in their order, each in its own guard
// (a failing WebGL layer off until reload with the shared WebGL state given
// back, a failing 2D layer tried again every frame, the loop never stopped),
// the particle renderer's failure text, the replayed particles, the plain
// logo, and a page without WebGL that keeps everything but the picture.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const { neutralState, changeControl } = require("./support/frames");

let browser;
before(async function () { browser = await launch({ asBrowser: true }); });
after(async function () { await browser.close(); });

var GL_LAYERS = ["cloudDraw", "fireGL", "objDraw"];
var LAYERS_2D = ["scene3dDraw", "dustMassDraw", "waterDraw", "atmoDraw", "fireDraw2D", "drawLights", "drawLasers", "drawScope",
  "drawSpectrum", "textDraw", "lensDraw", "applyAnaglyph", "dropsDraw", "applyFilters"];

// Opens the page with layer code placed where the drawing layers go.
async function openWithLayers(code) {
  const session = await openPage(browser, {
    draw: true,
    transform: function (page) {
      const marker = "// ---- script/finish.js ----";
      assert.ok(page.includes(marker));
      return page.replace(marker, "window.__calls = [];\n" + code + "\n" + marker);
    }
  });
  await session.evaluate(function () {
    for (const id of ["gl", "output"]) {
      document.getElementById(id).width = 160;
      document.getElementById(id).height = 90;
    }
    window.__errors = [];
    const original = console.error;
    console.error = function (label) {
      window.__errors.push(String(label));
      return original.apply(console, arguments);
    };
  });
  return session;
}

// A layer that records its calls (with whether it got the frame state).
function recorder(name, body) {
  return "function " + name + "(S) { window.__calls.push('" + name + "' + (S && S.vals ? '' : ' without S')); " + (body || "") + " }";
}

function calls(session) {
  return session.evaluate(function () {
    const out = window.__calls;
    window.__calls = [];
    return out;
  });
}

describe("layer slots", function () {
  it("call every layer once per frame in the fixed order with the frame state", async function () {
    const code = [
      "function renderGranules(dt, light) { window.__calls.push('particles ' + typeof dt + ' ' + light); }",
      "var cloudGL = { ok: true };",
      "var logoGL = { ok: true };"
    ].concat(GL_LAYERS.map(function (name) { return recorder(name); }))
      .concat([recorder("logoDraw", "return false;")])
      .concat(LAYERS_2D.map(function (name) { return recorder(name); })).join("\n");
    const session = await openWithLayers(code);
    await session.run(16);
    assert.deepEqual(await calls(session), ["particles number 0"].concat(GL_LAYERS, ["logoDraw"], LAYERS_2D));
    assert.deepEqual(session.errors, []);
    await session.close();
  });
});

describe("guards", function () {
  it("retries a failing 2D layer every frame while the others and the loop go on", async function () {
    const session = await openWithLayers([
      recorder("drawLasers", "throw new Error('laser broke');"),
      recorder("drawSpectrum")
    ].join("\n"));
    await session.run(16 * 4);
    const seen = await calls(session);
    const lasers = seen.filter(function (c) { return c === "drawLasers"; }).length;
    assert.ok(lasers >= 4);
    assert.equal(seen.filter(function (c) { return c === "drawSpectrum"; }).length, lasers);
    const errors = await session.evaluate(function () { return window.__errors; });
    assert.equal(errors.filter(function (e) { return e === "Korvanel laser"; }).length, lasers);
    assert.deepEqual(session.errors, []);
    await session.close();
  });

  it("switches a failing WebGL layer off until reload and gives the background its state back", async function () {
    // The layer binds a program and buffers of its own, turns blending on and
    // draws into a framebuffer before it fails.
    const session = await openWithLayers([
      "var cloudGL = { ok: true };",
      recorder("cloudDraw", [
        "if (!window.__breakCloud) return;",
        "const program = gl.createProgram();",
        "const vs = gl.createShader(gl.VERTEX_SHADER); gl.shaderSource(vs, 'attribute vec2 p; attribute float q; void main() { gl_Position = vec4(p, q, 1.0); }'); gl.compileShader(vs);",
        "const fs = gl.createShader(gl.FRAGMENT_SHADER); gl.shaderSource(fs, 'precision mediump float; void main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }'); gl.compileShader(fs);",
        "gl.attachShader(program, vs); gl.attachShader(program, fs); gl.bindAttribLocation(program, 1, 'q'); gl.linkProgram(program); gl.useProgram(program);",
        "const b = gl.createBuffer(); gl.bindBuffer(gl.ARRAY_BUFFER, b); gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(4), gl.STATIC_DRAW);",
        "gl.enableVertexAttribArray(1); gl.vertexAttribPointer(1, 1, gl.FLOAT, false, 0, 0);",
        "gl.enable(gl.BLEND); gl.activeTexture(gl.TEXTURE4);",
        "throw new Error('cloud broke');"
      ].join(" ")),
      recorder("fireGL")
    ].join("\n"));
    const S = await neutralState(session, { base: 0.1, liquid: 1, sub: 1, phase: 1 });
    const result = await session.evaluate(function (state) {
      const picture = function () { return Array.from(paint.getImageData(0, 0, 160, 90).data); };
      drawScene(state, 0.016, 0);
      const clean = picture();
      window.__breakCloud = true;
      drawScene(state, 0.016, 0);
      const failing = picture();
      drawScene(state, 0.016, 0);
      drawScene(state, 0.016, 0);
      const after = picture();
      return {
        sameWhileFailing: failing.join() === clean.join(),
        sameAfter: after.join() === clean.join(),
        ok: cloudGL.ok,
        program: gl.getParameter(gl.CURRENT_PROGRAM) === prog,
        error: gl.getError(),
        errors: window.__errors
      };
    }, S);
    assert.deepEqual(await calls(session), ["cloudDraw", "fireGL", "cloudDraw", "fireGL", "fireGL", "fireGL"]);
    assert.deepEqual(result, { sameWhileFailing: true, sameAfter: true, ok: false, program: true, error: 0, errors: ["Korvanel cloud"] });
    await session.close();
  });

  it("removes a failing particle renderer once and stops darkening the background for it", async function () {
    const session = await openWithLayers("function renderGranules() { window.__calls.push('particles'); KorvanelGranules.ready = true; KorvanelGranules.blend = 1; throw new Error('boom'); }");
    await session.run(16 * 3);
    assert.deepEqual(await calls(session), ["particles"]);
    const state = await session.evaluate(function () {
      return [KorvanelGranules.render, KorvanelGranules.blend, $("status").textContent, window.__errors];
    });
    assert.deepEqual(state, [null, 0, "Particle renderer disabled: boom", ["Korvanel particle renderer disabled"]]);
    await session.close();
  });

  it("draws replayed particles only above a blend of 0.001 and restores the shared state after them", async function () {
    const session = await openWithLayers([
      "function granuleDraw(p, light) { window.__calls.push('replay ' + p.blend + ' ' + light); gl.useProgram(null); gl.enable(gl.DEPTH_TEST); throw new Error('replay broke'); }",
      "function renderGranules() { window.__calls.push('live'); }"
    ].join("\n"));
    const S = await neutralState(session, { light: 1 });
    const result = await session.evaluate(function (state) {
      for (const blend of [0.001, 0.5]) {
        state.replay = { blend: blend };
        drawScene(state, 1 / 60, 0);
      }
      return [gl.getParameter(gl.CURRENT_PROGRAM) === prog, gl.isEnabled(gl.DEPTH_TEST), window.__errors];
    }, S);
    assert.deepEqual(await calls(session), ["replay 0.5 1"]);
    assert.deepEqual(result, [true, false, ["Korvanel particle replay"]]);
    await session.close();
  });
});

describe("plain logo", function () {
  // Logo picture size, placement → the rectangle it covers in a 320 x 180 frame.
  const cases = [
    ["top right", [100, 50], "top", "right", [264, 7.2, 44.8, 22.4]],
    ["bottom left", [100, 50], "bottom", "left", [11.2, 150.4, 44.8, 22.4]],
    ["centred", [100, 50], "center", "center", [137.6, 78.8, 44.8, 22.4]],
    ["a tall logo is limited to 16 % of the height", [20, 100], "top", "left", [11.2, 7.2, 5.76, 28.8]]
  ];
  for (const [name, size, vertical, horizontal, rect] of cases) {
    it(name + " when the logo layer does not draw it", async function () {
      const session = await openWithLayers("");
      const S = await neutralState(session, {}, { logoV: vertical, logoH: horizontal });
      const result = await session.evaluate(function (args) {
        const state = args[0];
        for (const id of ["gl", "output"]) {
          document.getElementById(id).width = 320;
          document.getElementById(id).height = 180;
        }
        const fill = function (w, h, colour) {
          const c = document.createElement("canvas");
          c.width = w;
          c.height = h;
          c.getContext("2d").fillStyle = colour;
          c.getContext("2d").fillRect(0, 0, w, h);
          return c;
        };
        upload(fill(16, 16, "#ff0000"));
        logoImage = fill(args[1][0], args[1][1], "#00ff00");
        drawScene(state, 0.016, 0);
        const green = function (x, y) {
          const d = paint.getImageData(Math.floor(x), Math.floor(y), 1, 1).data;
          return d[1] > 200 && d[0] < 50;
        };
        const r = args[2];
        return [
          green(r[0] + r[2] / 2, r[1] + r[3] / 2), green(r[0] + 1, r[1] + 1), green(r[0] + r[2] - 1, r[1] + r[3] - 1),
          green(r[0] - 2, r[1] + r[3] / 2), green(r[0] + r[2] + 2, r[1] + r[3] / 2), green(r[0] + r[2] / 2, r[1] - 2), green(r[0] + r[2] / 2, r[1] + r[3] + 2)
        ];
      }, [S, size, rect]);
      assert.deepEqual(result, [true, true, true, false, false, false, false]);
      await session.close();
    });
  }

  it("takes over when the logo layer fails, and stays away while the layer draws", async function () {
    const session = await openWithLayers([
      "var logoGL = { ok: true };",
      recorder("logoDraw", "if (window.__breakLogo) throw new Error('logo broke'); return true;")
    ].join("\n"));
    const S = await neutralState(session, {}, { logoV: "center", logoH: "center" });
    const result = await session.evaluate(function (state) {
      const logo = document.createElement("canvas");
      logo.width = 100;
      logo.height = 50;
      logo.getContext("2d").fillStyle = "#00ff00";
      logo.getContext("2d").fillRect(0, 0, 100, 50);
      logoImage = logo;
      const greenAtCentre = function () { const d = paint.getImageData(80, 45, 1, 1).data; return d[1] > 200 && d[0] < 50 && d[2] < 50; };
      drawScene(state, 0.016, 0);
      const whileDrawing = greenAtCentre();
      window.__breakLogo = true;
      drawScene(state, 0.016, 0);
      const onFailure = greenAtCentre();
      drawScene(state, 0.016, 0);
      return [whileDrawing, onFailure, greenAtCentre(), logoGL.ok, window.__errors];
    }, S);
    assert.deepEqual(result, [false, true, true, false, ["Korvanel logo"]]);
    assert.deepEqual(await calls(session), ["logoDraw", "logoDraw"]);
    await session.close();
  });
});

describe("without WebGL", function () {
  it("loses only the picture: the bridge, handshake, controls and loop keep working", async function () {
    const session = await openPage(browser, {
      language: "de",
      init: function () {
        const getContext = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (type) {
          if (type === "webgl" || type === "experimental-webgl" || type === "webgl2") return null;
          return getContext.apply(this, arguments);
        };
      }
    });
    assert.equal(await session.evaluate(function () { return $("status").textContent; }), "Korvanel startup error: WebGL nicht verfügbar");
    assert.deepEqual(await session.commands(), [{ type: "uiReady" }]);
    await session.emit("restore", { settings: { density: "0.9" }, planSeed: 99, media: {} });
    await changeControl(session, "laserOn", true);
    await session.emit("host", { playing: true, bpm: 128, bpmKnown: true, kickSerial: 0, kickEpoch: 0 });
    await session.run(100);
    const sent = (await session.commands()).map(function (c) { return c.type; });
    assert.ok(sent.includes("restoreAck") && sent.includes("parameterSet") && sent.includes("state"), sent.join());
    const state = await session.evaluate(function () {
      return [$("bpmBadge").textContent, planSeed, clock > 0, window.__KorvanelFrameGate.ready];
    });
    assert.deepEqual(state, ["128.0 BPM · DAW", 99, true, true]);
    assert.deepEqual(session.errors, []);
    await session.close();
  });
});
