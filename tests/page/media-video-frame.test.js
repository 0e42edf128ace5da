// Video frames into the background texture: a frame stored on its side goes
// in upright, pixel for pixel, with the upright size, through the WebGL
// pass and through the 2D canvas that stands in when the pass cannot be made;
// afterwards the shared WebGL state is the background pass's again, and
// plain uploads of other sizes go on working. A frame with no picture
// leaves the texture as it was.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

const W = 64;
const H = 36;

// Per number of quarter turns clockwise: the upright size, and which corner
// of the frame as decoded shows at the upright picture's top-left, top-right
// and bottom-left corner ([x, y], y down).
const TURNS = [
  { turns: 0, size: [W, H], corners: [[0, 0], [W - 1, 0], [0, H - 1]] },
  { turns: 1, size: [H, W], corners: [[0, H - 1], [0, 0], [W - 1, H - 1]] },
  { turns: 2, size: [W, H], corners: [[W - 1, H - 1], [0, H - 1], [W - 1, 0]] },
  { turns: 3, size: [H, W], corners: [[W - 1, 0], [W - 1, H - 1], [0, 0]] }
];

// Page-side helpers, run before the page script.
function installHelpers() {
  // A frame (up to 64 x 64) whose every pixel tells where it is: red grows
  // with x, green with y, blue is fixed.
  window.__frame = function (w, h) {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    const x = c.getContext("2d");
    const data = x.createImageData(w, h);
    for (let y = 0; y < h; y++) {
      for (let i = 0; i < w; i++) {
        const at = 4 * (y * w + i);
        data.data.set([4 * i, 4 * y, 200, 255], at);
      }
    }
    x.putImageData(data, 0, 0);
    return c;
  };
  // The background texture as a picture: rows top first, [r, g, b] each.
  // Texture row 0 is the picture's bottom row.
  window.__texture = function () {
    const frame = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, frame);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    const data = new Uint8Array(4 * iw * ih);
    gl.readPixels(0, 0, iw, ih, gl.RGBA, gl.UNSIGNED_BYTE, data);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(frame);
    const rows = [];
    for (let y = ih - 1; y >= 0; y--) {
      const row = [];
      for (let x = 0; x < iw; x++) row.push([data[4 * (y * iw + x)], data[4 * (y * iw + x) + 1], data[4 * (y * iw + x) + 2]]);
      rows.push(row);
    }
    return rows;
  };
  // What the next frame's drawing relies on, true for each part that holds.
  window.__sharedState = function () {
    const viewport = gl.getParameter(gl.VIEWPORT);
    return {
      program: gl.getParameter(gl.CURRENT_PROGRAM) === prog,
      unit0: gl.getParameter(gl.ACTIVE_TEXTURE) === gl.TEXTURE0,
      picture: gl.getParameter(gl.TEXTURE_BINDING_2D) === tex,
      defaultFramebuffer: gl.getParameter(gl.FRAMEBUFFER_BINDING) === null,
      viewport: viewport[0] === 0 && viewport[1] === 0 && viewport[2] === canvas.width && viewport[3] === canvas.height,
      quad: gl.getParameter(gl.ARRAY_BUFFER_BINDING) === buffer && gl.getVertexAttrib(attr, gl.VERTEX_ATTRIB_ARRAY_ENABLED),
      noBlending: !gl.isEnabled(gl.BLEND)
    };
  };
  window.__warnings = [];
  const warn = console.warn;
  console.warn = function () {
    window.__warnings.push(Array.from(arguments).join(" "));
    return warn.apply(this, arguments);
  };
}

const STATE_HELD = {
  program: true, unit0: true, picture: true, defaultFramebuffer: true, viewport: true, quad: true, noBlending: true
};

// The frame pixel each upright pixel should show, from the corner table.
function expectedPixel(row, x, y) {
  const [tl, tr, bl] = row.corners;
  const [uw, uh] = row.size;
  const fx = tl[0] + x * (tr[0] - tl[0]) / (uw - 1) + y * (bl[0] - tl[0]) / (uh - 1);
  const fy = tl[1] + x * (tr[1] - tl[1]) / (uw - 1) + y * (bl[1] - tl[1]) / (uh - 1);
  return [4 * fx, 4 * fy, 200];
}

// Pixels of `picture` more than one step off the turned frame, the first few.
function misplaced(row, picture) {
  const wrong = [];
  for (let y = 0; y < picture.length; y++) {
    for (let x = 0; x < picture[y].length; x++) {
      const want = expectedPixel(row, x, y);
      if (picture[y][x].some(function (v, k) { return Math.abs(v - want[k]) > 1; })) wrong.push({ x, y, got: picture[y][x], want });
    }
  }
  return wrong.slice(0, 5);
}

// Page script sets the instance's framebuffer check to "incomplete", which
// leaves only the 2D canvas.
function noFramebuffers() {
  gl.checkFramebufferStatus = function () { return 0; };
}

const PATHS = [
  { name: "the WebGL pass", setUp: null, warnings: 0 },
  { name: "the 2D canvas when the WebGL pass cannot be made", setUp: noFramebuffers, warnings: 1 }
];

for (const path of PATHS) {
  describe("turned frames through " + path.name, function () {
    it("fills the background texture with the upright frame and hands the shared state back", async function () {
      const session = await openPage(browser, { draw: true, init: installHelpers });
      if (path.setUp) await session.evaluate(path.setUp);
      for (const row of TURNS) {
        const result = await session.evaluate(function (args) {
          const made = { textures: 0, framebuffers: 0, programs: 0 };
          const counted = { createTexture: "textures", createFramebuffer: "framebuffers", createProgram: "programs" };
          for (const name of Object.keys(counted)) {
            gl[name] = function () {
              made[counted[name]]++;
              return WebGLRenderingContext.prototype[name].apply(gl, arguments);
            };
          }
          uploadVideoFrame(window.__frame(args.w, args.h), args.w, args.h, args.turns);
          for (const name of Object.keys(counted)) delete gl[name];
          return { size: [iw, ih], state: window.__sharedState(), made: made, error: gl.getError(), picture: window.__texture() };
        }, { w: W, h: H, turns: row.turns });
        const label = row.turns + " quarter turns";
        assert.deepEqual(result.size, row.size, label);
        assert.deepEqual([result.picture[0].length, result.picture.length], row.size, label);
        assert.deepEqual(misplaced(row, result.picture), [], label);
        assert.deepEqual(result.state, STATE_HELD, label);
        assert.equal(result.error, 0, label);
        // Only the first video frame makes GPU objects; a video's later
        // frames reuse them.
        if (row !== TURNS[0]) assert.deepEqual(result.made, { textures: 0, framebuffers: 0, programs: 0 }, label);
      }
      assert.equal((await session.evaluate(function () { return window.__warnings; })).length, path.warnings);
      assert.deepEqual(session.errors, []);
      await session.close();
    });
  });
}

it("goes on between turned frames and plain uploads of other sizes", async function () {
  const session = await openPage(browser, { draw: true, init: installHelpers });
  // Turned, then a plain picture of another size, then turned again into the
  // texture that picture resized, then one plain picture of the turned size.
  const steps = [
    { turns: 1, w: W, h: H, row: TURNS[1] },
    { plain: true, w: 50, h: 20 },
    { turns: 3, w: W, h: H, row: TURNS[3] },
    { plain: true, w: H, h: W }
  ];
  for (const step of steps) {
    const result = await session.evaluate(function (s) {
      const frame = window.__frame(s.w, s.h);
      if (s.plain) upload(frame, s.w, s.h);
      else uploadVideoFrame(frame, s.w, s.h, s.turns);
      return { size: [iw, ih], picture: window.__texture(), error: gl.getError() };
    }, step);
    const row = step.row || { size: [step.w, step.h], corners: [[0, 0], [step.w - 1, 0], [0, step.h - 1]] };
    const label = step.plain ? "plain " + step.w + " x " + step.h : step.turns + " quarter turns";
    assert.deepEqual(result.size, row.size, label);
    assert.deepEqual(misplaced(row, result.picture), [], label);
    assert.equal(result.error, 0, label);
  }
  assert.deepEqual(session.errors, []);
  await session.close();
});

// A player whose decoder was just flushed has no picture to give for a
// moment, and an upload of it comes out transparent; one that has no data
// refuses the upload. The texture keeps the picture it had until a real
// frame comes: for a render, which is told so it can ask again, and for a
// playing video, upright or turned, whether or not the empty frame has the
// texture's size.
const EMPTY_FRAMES = [
  { path: "a render", render: true, turns: 0, size: [W, H] },
  { path: "a render of a turned video", render: true, turns: 1, size: [W, H] },
  { path: "a playing video", turns: 0, size: [W, H] },
  { path: "a playing video", turns: 0, size: [50, 20] },
  { path: "a turned playing video", turns: 1, size: [W, H] },
  { path: "a turned playing video", turns: 1, size: [50, 20] }
];

it("keeps the last picture when a frame has no picture to give", async function () {
  const session = await openPage(browser, { draw: true, init: installHelpers });
  for (const row of EMPTY_FRAMES) {
    for (const kind of ["an empty frame", "a player without data"]) {
      const result = await session.evaluate(function (args) {
        const W = args.W;
        const H = args.H;
        const put = function (source, w, h) {
          return uploadVideoFrame(source, w, h, args.row.turns, args.row.render);
        };
        const taken = put(window.__frame(W, H), W, H);
        const before = { picture: window.__texture(), size: [iw, ih] };
        const [w, h] = args.row.size;
        let source;
        if (args.kind === "an empty frame") {
          source = document.createElement("canvas");
          source.width = w;
          source.height = h;
        } else {
          source = document.createElement("video");
        }
        const emptyTaken = put(source, w, h);
        gl.getError();
        const kept = JSON.stringify({ picture: window.__texture(), size: [iw, ih] }) === JSON.stringify(before);
        const state = window.__sharedState();
        const next = window.__frame(W, H);
        next.getContext("2d").fillStyle = "#0f0";
        next.getContext("2d").fillRect(0, 0, W, H);
        const nextTaken = put(next, W, H);
        const green = window.__texture().every(function (line) { return line.every(function (p) { return p[0] === 0 && p[1] === 255 && p[2] === 0; }); });
        return { taken: taken, emptyTaken: emptyTaken, kept: kept, state: state, nextTaken: nextTaken, green: green };
      }, { row: row, kind: kind, W: W, H: H });
      // Only a render is always told (a playing video's frame is read back
      // only where it would size the texture anew).
      if (!row.render) delete result.emptyTaken;
      const told = row.render ? { taken: true, emptyTaken: false, nextTaken: true } : { taken: true, nextTaken: true };
      assert.deepEqual(result, Object.assign({ kept: true, state: STATE_HELD, green: true }, told),
        kind + " in " + row.path + " (" + row.size.join(" x ") + ")");
    }
  }
  assert.deepEqual(session.errors, []);
  await session.close();
});
