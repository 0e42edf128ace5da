// Text wall: nothing without a text (not even the darkening), the big word
// alone and its lines, the user's text kept out of the markup, texts cut to
// their lengths, each line scrolling and jumping its own way, and a live
// frame against its replay.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { layerPage } = require("./support/layers");
const { installStateTools } = require("./support/frame-states");

const session = layerPage(installStateTools);

// A quiet wall: no fringes, flashes, darkening or beat pulse.
const QUIET = { txOn: 1, txSplit: 0, txFlash: 0, txDim: 0, txBeat: 0, txRows: 6, txCond: 1, txSize: 1 };

// Draws the wall for each case [text, big word, changes of the effect record]
// on a fresh 320 x 180 test picture; returns what changed, a fingerprint,
// the rows of the picture that changed, and the DOM nodes added meanwhile.
function drawWall(cases) {
  return session.evaluate(function (list) {
    return list.map(function (c) {
      $("txtText").value = c[0];
      $("txtBig").value = c[1];
      const S = { fx4: __states.fx4(c[2]) };
      __layers.picture(320, 180);
      let added = 0;
      const observer = new MutationObserver(function (records) {
        for (const record of records) added += record.addedNodes.length;
      });
      observer.observe(document, { childList: true, subtree: true });
      const calls = __states.calls(["fxCanvas"], function () { __layers.run("textDraw", S); });
      added += observer.takeRecords().reduce(function (n, record) { return n + record.addedNodes.length; }, 0);
      observer.disconnect();
      const now = paint.getImageData(0, 0, 320, 180).data;
      const rows = [];
      for (let y = 0; y < 180; y++) {
        let changed = false;
        for (let i = 4 * 320 * y; i < 4 * 320 * (y + 1) && !changed; i++) changed = now[i] !== __layers.saved[i];
        rows.push(changed ? 1 : 0);
      }
      const found = __layers.changes(0);
      return { count: found.count, box: found.box, fingerprint: __layers.fingerprint(), rows: rows, added: added,
        layers: calls.fxCanvas, hit: window.__markupRan === true };
    });
  }, cases);
}

// Runs of changed rows, as [first, last].
function bands(rows) {
  const found = [];
  rows.forEach(function (changed, y) {
    if (!changed) return;
    if (found.length && found[found.length - 1][1] === y - 1) found[found.length - 1][1] = y;
    else found.push([y, y]);
  });
  return found;
}

describe("what is drawn", function () {
  it("nothing, not even the darkening, while off or when both texts are empty or blank", async function () {
    const found = await drawWall([["KORVANEL", "BIG", { txOn: 0, txDim: 1 }], ["", "", { txOn: 1, txDim: 1 }],
      ["   ", " | |  ", { txOn: 1, txDim: 1 }]]);
    assert.deepEqual(found.map(function (f) { return [f.count, f.layers]; }), [[0, 0], [0, 0], [0, 0]]);
  });

  it("an empty text with a big word draws only the big word, in the middle", async function () {
    const [found] = await drawWall([["", "BIG", QUIET]]);
    assert.ok(found.count > 2000, JSON.stringify(found.box));
    const [x0, y0, x1, y1] = found.box;
    assert.ok(y0 > 18 && y1 < 162, "rows stay empty: " + found.box);
    assert.ok(Math.abs((x0 + x1) / 2 - 160) < 8, "centred: " + found.box);
  });

  it("the big word's lines: split at '|', trimmed, empty lines dropped", async function () {
    const found = await drawWall([["", "A|B|", QUIET], ["", "A|B", QUIET], ["", " A |  | B ", QUIET], ["", "A|B|C", QUIET]]);
    assert.equal(found[0].fingerprint, found[1].fingerprint);
    assert.equal(found[2].fingerprint, found[1].fingerprint);
    assert.equal(bands(found[1].rows).length, 2, JSON.stringify(bands(found[1].rows)));
    assert.equal(bands(found[3].rows).length, 3, JSON.stringify(bands(found[3].rows)));
  });

  it("markup in the user's text is drawn as plain text and never reaches the document", async function () {
    const markup = "<img src=x onerror=\"window.__markupRan=true\"><b>KORVANEL</b>";
    const found = await drawWall([[markup, "<svg onload=\"window.__markupRan=true\">|</div>", QUIET]]);
    assert.ok(found[0].count > 2000);
    assert.deepEqual([found[0].added, found[0].hit], [0, false]);
  });

  it("texts are cut to 80 characters and big words to 40", async function () {
    const text = "KORVANEL ".repeat(9).slice(0, 80);
    const big = "0123456789".repeat(4);
    const found = await drawWall([[text + "EXTRA TEXT", big + "XY", QUIET], [text, big, QUIET]]);
    assert.equal(found[0].fingerprint, found[1].fingerprint);
  });
});

describe("scrolling", function () {
  // The horizontal shift of rows 0 and 1 between two frames, found by
  // matching the rows' alpha on the shared layer.
  function shifts(text, before, after) {
    return session.evaluate(function (args) {
      $("txtText").value = args[0];
      $("txtBig").value = "";
      const rowsAlpha = function (change) {
        __layers.picture(320, 180);
        __layers.run("textDraw", { fx4: __states.fx4(change) });
        const ctx = txLayer.getContext("2d");
        return [15, 45].map(function (y) {
          const data = ctx.getImageData(0, y, 320, 1).data;
          return Array.from({ length: 320 }, function (_, x) { return data[4 * x + 3]; });
        });
      };
      const a = rowsAlpha(args[1]);
      const b = rowsAlpha(args[2]);
      return a.map(function (row, r) {
        let best = 0;
        let bestError = Infinity;
        for (let s = -70; s <= 70; s++) {
          let error = 0;
          let n = 0;
          for (let x = 0; x < 320; x++) {
            if (x + s < 0 || x + s >= 320) continue;
            error += Math.abs(row[x] - b[r][x + s]);
            n++;
          }
          if (error / n < bestError) {
            bestError = error / n;
            best = s;
          }
        }
        return best;
      });
    }, [text, before, after]);
  }

  // txDir → the way rows 0 and 1 move: -1 left, +1 right.
  const ways = [["alternating", 0, [-1, 1]], ["left", 1, [-1, -1]], ["right", 2, [1, 1]]];
  for (const [name, dir, expected] of ways) {
    it(name + ": one second of scrolling moves each row its way", async function () {
      const found = await shifts("KORVANEL", Object.assign({ txDir: dir, txT: 2 }, QUIET), Object.assign({ txDir: dir, txT: 3 }, QUIET));
      // 0.05 · W · 1 s · (0.6 .. 1.4): 9.6 to 22.4 pixels.
      found.forEach(function (shift, row) {
        assert.ok(Math.sign(shift) === expected[row] && Math.abs(shift) >= 9 && Math.abs(shift) <= 23, "row " + row + ": " + shift);
      });
    });
  }

  it("a kick jumps each row a fifth of a cell its way, eased over 0.22 s", async function () {
    const steady = Object.assign({ txT: 2, now: 10, kn: 3, k0: 9 }, QUIET);
    const jumped = Object.assign({}, steady, { kn: 4 });
    const halfway = Object.assign({}, steady, { kn: 4, k0: 9.95 });
    const [full, eased, cell] = await Promise.all([shifts("KORVANEL", steady, jumped), shifts("KORVANEL", steady, halfway),
      session.evaluate(function () { return txState.unitWidth; })]);
    // 0.2 · cell · (0.7 .. 1.3) the rows' way (left, right).
    full.forEach(function (shift, row) {
      assert.ok(Math.sign(shift) === (row ? 1 : -1) && Math.abs(shift) >= 0.14 * cell - 1 && Math.abs(shift) <= 0.26 * cell + 1,
        "row " + row + ": " + shift + " of a " + cell + " pixel cell");
    });
    eased.forEach(function (shift, row) {
      assert.ok(Math.abs(shift) > 0 && Math.abs(shift) < Math.abs(full[row]), "row " + row + " halfway: " + shift);
    });
  });
});

describe("replay", function () {
  it("a live frame and the same frame state drawn again later give the same picture", async function () {
    const result = await session.evaluate(function () {
      $("txtText").value = "KORVANEL";
      $("txtBig").value = "LIVE|WALL";
      return __states.liveAndReplayed({ controls: { txOn: true }, label: "Korvanel text", entry: "textDraw",
        frames: 16, kicks: [2, 8, 12], at: 13, size: [320, 180] });
    });
    assert.ok(result.changed > 2000, JSON.stringify(result));
    assert.equal(result.replayed, result.live);
  });
});
