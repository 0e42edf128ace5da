// Tools for the tests of the 2D layers, installed into the page: a known test
// picture painted straight onto `output` (no WebGL involved), a layer run the
// way the frame composer runs it, and comparisons of the picture before and
// after, done in the page so no pixel arrays travel to the test.
"use strict";

const { before, after } = require("node:test");
const { launch, openPage } = require("./harness");

function installLayerTools(session) {
  return session.evaluate(function () {
    const tools = {
      // A W x H test picture: a diagonal colour gradient, a few bright blocks
      // and one-pixel stripes in the lower part.
      picture(W, H, painter) {
        if (output.width !== W || output.height !== H) {
          for (const id of ["gl", "output"]) {
            document.getElementById(id).width = W;
            document.getElementById(id).height = H;
          }
          // Chromium draws a canvas on the GPU until it has been read back a
          // few times and in software after that, with slightly different
          // edges and pattern sampling: the resized canvas is read back at
          // once, so every picture compared is drawn the same way.
          for (let i = 0; i < 3; i++) {
            paint.fillRect(0, 0, 1, 1);
            paint.getImageData(0, 0, 1, 1);
          }
        }
        paint.save();
        paint.setTransform(1, 0, 0, 1, 0, 0);
        paint.globalCompositeOperation = "source-over";
        paint.globalAlpha = 1;
        if (painter) {
          painter(paint, W, H);
        } else {
          const g = paint.createLinearGradient(0, 0, W, H);
          g.addColorStop(0, "#284070");
          g.addColorStop(1, "#805030");
          paint.fillStyle = g;
          paint.fillRect(0, 0, W, H);
          paint.fillStyle = "#f0f0d0";
          paint.fillRect(0.1 * W, 0.1 * H, 0.08 * W, 0.05 * H);
          paint.fillRect(0.7 * W, 0.15 * H, 0.05 * W, 0.08 * H);
          paint.fillStyle = "#70a0a0";
          for (let x = 0; x < W; x += 2) paint.fillRect(x, 0.7 * H, 1, 0.2 * H);
        }
        paint.restore();
        tools.saved = paint.getImageData(0, 0, W, H).data;
      },
      save() {
        tools.saved = paint.getImageData(0, 0, output.width, output.height).data;
      },
      // Runs a layer as the composer does: inside save and restore.
      run(name, S) {
        paint.save();
        try {
          window[name](S);
        } finally {
          paint.restore();
        }
      },
      // The pixels that differ from the saved picture by more than
      // `tolerance` in a channel: their number and bounding box.
      changes(tolerance) {
        const now = paint.getImageData(0, 0, output.width, output.height).data;
        const W = output.width;
        let count = 0;
        let x0 = Infinity;
        let y0 = Infinity;
        let x1 = -1;
        let y1 = -1;
        for (let i = 0; i < now.length; i += 4) {
          if (Math.abs(now[i] - tools.saved[i]) > (tolerance || 0) || Math.abs(now[i + 1] - tools.saved[i + 1]) > (tolerance || 0) ||
            Math.abs(now[i + 2] - tools.saved[i + 2]) > (tolerance || 0) || now[i + 3] !== tools.saved[i + 3]) {
            const p = i / 4;
            const x = p % W;
            const y = Math.floor(p / W);
            count++;
            x0 = Math.min(x0, x);
            y0 = Math.min(y0, y);
            x1 = Math.max(x1, x);
            y1 = Math.max(y1, y);
          }
        }
        return { count: count, box: count ? [x0, y0, x1, y1] : null };
      },
      // Draws the layer on the test picture with the engine's canvas filter
      // and with the page's own (as in WebKitGTK); returns the mean and
      // largest channel difference.
      fallbackDifference(name, S, W, H) {
        const render = function (native) {
          tools.picture(W, H);
          canvasFilterNative = native;
          try {
            tools.run(name, S);
          } finally {
            canvasFilterNative = true;
          }
          return paint.getImageData(0, 0, W, H).data;
        };
        const a = render(true);
        const b = render(false);
        let sum = 0;
        let max = 0;
        for (let i = 0; i < a.length; i++) {
          const d = Math.abs(a[i] - b[i]);
          sum += d;
          max = Math.max(max, d);
        }
        return { mean: sum / a.length, max: max };
      },
      // One pixel of `output` as [r, g, b, a].
      at(x, y) {
        return Array.from(paint.getImageData(Math.floor(x), Math.floor(y), 1, 1).data);
      },
      // A hash of the whole picture, to compare renders.
      fingerprint() {
        const data = paint.getImageData(0, 0, output.width, output.height).data;
        let h = 2166136261;
        for (let i = 0; i < data.length; i++) h = Math.imul(h ^ data[i], 16777619);
        return h >>> 0;
      }
    };
    window.__layers = tools;
  });
}

// One page for a whole test file, opened before its tests with the tools
// installed (then `ready(session)`, when given) and closed after them. The
// returned object stands for the page session.
function layerPage(ready) {
  let browser = null;
  let session = null;
  before(async function () {
    browser = await launch({ asBrowser: true });
    session = await openPage(browser);
    await installLayerTools(session);
    if (ready) await ready(session);
  });
  after(async function () {
    if (session) await session.close();
    if (browser) await browser.close();
  });
  return {
    evaluate: function (fn, arg) { return session.evaluate(fn, arg); },
    emit: function (name, payload) { return session.emit(name, payload); },
    run: function (ms) { return session.run(ms); },
    commands: function (type) { return session.commands(type); },
    clearCommands: function () { return session.clearCommands(); },
    get page() { return session.page; },
    get errors() { return session.errors; }
  };
}

module.exports = { layerPage };
