// The page's own symbol face: the transport symbols draw from it (a machine
// may have no font with ⏸: none that the project installs has it), ⏸ draws
// as two solid bars, and no symbol the page holds is left to the machine's
// fonts.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { launch, openPage, defaultParameters, PAGE_FILE } = require("./support/harness");

const FAMILY = "Korvanel Symbols";
// Past Latin, Greek and general punctuation, the characters every text face
// the page names has (WGL4): → in the audio output hint, − on open panels.
const IN_EVERY_TEXT_FACE = ["→", "−"];

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

// The code points of the face's unicode-range in the page's stylesheet.
function faceCodePoints(pageText) {
  const face = pageText.match(new RegExp("@font-face\\s*\\{[^}]*font-family:\\s*\"" + FAMILY + "\"[^}]*\\}"));
  assert.ok(face, "the page declares the symbol face");
  const points = [];
  for (const item of face[0].match(/unicode-range:\s*([^;}]+)/)[1].split(",")) {
    const [first, last] = item.trim().replace(/^U\+/i, "").split("-").map(function (hex) { return parseInt(hex, 16); });
    for (let point = first; point <= (last || first); point++) points.push(point);
  }
  return points;
}

// Loads the face for the symbols; resolves to [family, status] of each face
// that holds them.
function loadFace(session) {
  return session.evaluate(function (family) {
    return document.fonts.load("16px \"" + family + "\"", "▶⏸●■").then(function (faces) {
      return faces.map(function (face) { return [face.family.replace(/"/g, ""), face.status]; });
    });
  }, FAMILY);
}

describe("symbol face", function () {
  it("covers every symbol the page holds that not every text face has", function () {
    const text = fs.readFileSync(PAGE_FILE, "utf8");
    const covered = new Set(faceCodePoints(text));
    const symbols = new Set();
    for (const ch of text) {
      if (ch.codePointAt(0) >= 0x2190 && !IN_EVERY_TEXT_FACE.includes(ch)) symbols.add(ch);
    }
    const missing = Array.from(symbols).filter(function (ch) { return !covered.has(ch.codePointAt(0)); });
    assert.deepEqual(missing, []);
    assert.ok(symbols.has("⏸"), "the scan finds the pause symbol");
  });

  it("draws ▶ ⏸ ● ■ one advance wide, ⏸ as two solid bars", async function () {
    const session = await openPage(browser);
    const faces = await loadFace(session);
    // Only the page's face is named: for a glyph it lacks the engine would
    // take another face or draw a missing-glyph box.
    const drawn = await session.evaluate(function (family) {
      const size = 200;
      const canvas = document.createElement("canvas");
      canvas.width = 2 * size;
      canvas.height = 2 * size;
      const ctx = canvas.getContext("2d");
      ctx.font = size + "px \"" + family + "\"";
      ctx.fillStyle = "#fff";
      ctx.fillText("⏸", size / 2, 1.5 * size);
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      const inked = function (x, y) { return data[4 * (y * canvas.width + x) + 3] > 128; };
      let top = canvas.height, bottom = -1;
      const columns = [];
      for (let x = 0; x < canvas.width; x++) {
        let count = 0;
        for (let y = 0; y < canvas.height; y++) {
          if (!inked(x, y)) continue;
          count++;
          top = Math.min(top, y);
          bottom = Math.max(bottom, y);
        }
        columns.push(count);
      }
      // Runs of inked columns, each with the share of its columns inked over
      // nearly the glyph's whole height.
      const height = bottom - top + 1;
      const runs = [];
      for (let x = 0; x < columns.length; x++) {
        if (!columns[x]) continue;
        if (!x || !columns[x - 1]) runs.push({ width: 0, full: 0 });
        const run = runs[runs.length - 1];
        run.width++;
        if (columns[x] >= 0.9 * height) run.full++;
      }
      return {
        advances: Array.from("▶⏸●■").map(function (symbol) { return ctx.measureText(symbol).width / size; }),
        runs: runs.map(function (run) { return [run.width > 0.04 * size, run.full >= 0.8 * run.width]; })
      };
    }, FAMILY);
    await session.close();
    assert.deepEqual(faces, [[FAMILY, "loaded"]]);
    assert.deepEqual(drawn.runs, [[true, true], [true, true]]);
    // Inter's ▶ is 0.915 em wide, the face's 0.91 em.
    for (const advance of drawn.advances) assert.ok(Math.abs(advance - 0.91) < 0.001, "advances " + drawn.advances);
  });

  it("takes the play, pause, record and stop symbols from the page's face", async function () {
    const session = await openPage(browser);
    const cdp = await session.page.context().newCDPSession(session.page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    // The faces the page brings that drew an element's text, as [family,
    // glyphs drawn]: an element whose font stack missed the page's face would
    // take its symbols from the machine's faces.
    const fontsOf = async function (selector) {
      const { root } = await cdp.send("DOM.getDocument");
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: selector });
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId: nodeId });
      return fonts.filter(function (font) { return font.isCustomFont; })
        .map(function (font) { return [font.familyName, font.glyphCount]; });
    };
    const player = function (playing) {
      return {
        playing: false, bpm: 120, standalone: true, parameters: defaultParameters(), spectrum: new Array(48).fill(0),
        audioName: "a.wav", audioLength: 100, audioPos: 10, audioPlaying: playing
      };
    };
    const faces = await loadFace(session);
    const seen = {};
    for (const playing of [true, false]) {
      await session.emit("host", player(playing));
      const text = await session.evaluate(function () { return $("audioPlay").textContent; });
      // A new text's faces are known once it has been laid out, which a
      // loaded machine may do late.
      const deadline = Date.now() + 30000;
      seen[text] = await fontsOf("#audioPlay");
      while (!seen[text].length && Date.now() < deadline) seen[text] = await fontsOf("#audioPlay");
    }
    seen.record = await fontsOf("#record");
    seen.stop = await fontsOf("#stop");
    await cdp.detach();
    await session.close({ discard: true });
    assert.deepEqual(faces, [[FAMILY, "loaded"]]);
    assert.deepEqual(seen, {
      "⏸": [[FAMILY, 1]], "▶": [[FAMILY, 1]], record: [[FAMILY, 1]], stop: [[FAMILY, 1]]
    });
  });
});
