// Dust mass: nothing and no work while off, the paper behind it, multiply or
// additive by the dust colour, the start cloud before the first kick, only
// the ten newest segments once it has grown past them (still in view), the
// path itself, crafted values that must not hang the page, and a live frame
// against its replay.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { layerPage } = require("./support/layers");
const { installStateTools } = require("./support/frame-states");

const session = layerPage(installStateTools);

// Draws the dust mass for each change of the effect record on a fresh test
// picture (W x H); returns what changed, the grains drawn (rect calls) and
// the changed pixels in the middle third of the picture.
function drawDust(changes, size) {
  return session.evaluate(function (args) {
    return args[0].map(function (change) {
      const S = { fx4: __states.fx4(Object.assign({ dsOn: 1, dsAmount: 0.6 }, change)) };
      __layers.picture(args[1][0], args[1][1]);
      const calls = __states.calls(["ctx.rect", "hash1", "fxCanvas"], function () { __layers.run("dustMassDraw", S); });
      const found = __layers.changes(0);
      const now = paint.getImageData(0, 0, output.width, output.height).data;
      let middle = 0;
      for (let y = Math.floor(output.height / 3); y < 2 * output.height / 3; y++) {
        for (let x = Math.floor(output.width / 3); x < 2 * output.width / 3; x++) {
          const at = 4 * (y * output.width + x);
          if (now[at] !== __layers.saved[at] || now[at + 1] !== __layers.saved[at + 1] || now[at + 2] !== __layers.saved[at + 2]) middle++;
        }
      }
      return { count: found.count, box: found.box, grains: calls["ctx.rect"], hashes: calls.hash1, layers: calls.fxCanvas,
        middle: middle, fingerprint: __layers.fingerprint(), corner: __layers.at(0, 0) };
    });
  }, [changes, size || [320, 180]]);
}

// Grains of the ten newest segments at most, for a density.
function tenSegments(amount) {
  let total = 0;
  for (let jj = 0; jj < 10; jj++) total += Math.min(26000, Math.round(5200 * amount * (1 - 0.06 * jj)));
  return total;
}

describe("switching and paper", function () {
  it("while off draws nothing and computes nothing, however grown", async function () {
    const [found] = await drawDust([{ dsOn: 0, kn: 40, k0: 9.9, dsBg: 0 }]);
    assert.deepEqual([found.count, found.grains, found.hashes, found.layers], [0, 0, 0, 0]);
  });

  // dsBg → the colour of the whole picture with the dust at opacity 0.
  const papers = [["white paper", 0, [246, 246, 244, 255]], ["black", 2, [6, 6, 7, 255]], ["over the picture", 1, null]];
  for (const [name, bg, colour] of papers) {
    it(name, async function () {
      const [found] = await drawDust([{ dsBg: bg, dsOpacity: 0 }]);
      if (colour) {
        assert.equal(found.count, 180 * 320);
        assert.deepEqual(found.corner, colour);
      } else {
        assert.equal(found.count, 0);
      }
    });
  }
});

describe("dust colour and compositing", function () {
  // dsColor, dsHue → whether the dust darkens (multiply) or brightens
  // (additive) the picture under it. Custom red is 0.8 · (255, 102, 102),
  // channel sum 367; custom yellow 0.8 · (255, 255, 102), sum 489.
  const cases = [["ink", 0, 0, "darker"], ["white", 1, 0, "brighter"], ["custom red", 2, 0, "darker"],
    ["custom yellow", 2, 1 / 6, "brighter"]];
  for (const [name, colour, hue, way] of cases) {
    it(name + " makes the picture " + way, async function () {
      const seen = await session.evaluate(function (change) {
        const S = { fx4: __states.fx4(Object.assign({ dsOn: 1, dsBg: 1, dsSoft: 0, dsAmount: 0.6 }, change)) };
        __layers.picture(320, 180);
        __layers.run("dustMassDraw", S);
        const now = paint.getImageData(0, 0, 320, 180).data;
        let darker = 0;
        let brighter = 0;
        for (let i = 0; i < now.length; i += 4) {
          for (let c = 0; c < 3; c++) {
            if (now[i + c] < __layers.saved[i + c]) darker++;
            if (now[i + c] > __layers.saved[i + c]) brighter++;
          }
        }
        return { darker: darker, brighter: brighter };
      }, { dsColor: colour, dsHue: hue });
      const [more, none] = way === "darker" ? [seen.darker, seen.brighter] : [seen.brighter, seen.darker];
      assert.ok(more > 500 && none === 0, JSON.stringify(seen));
    });
  }
});

describe("growth", function () {
  it("before the first kick shows the start cloud fully revealed, whatever the clock says", async function () {
    const [early, late, growing, grown, later] = await drawDust([{ dsStart: 3, now: 10 }, { dsStart: 3, now: 500 },
      { dsStart: 3, kn: 1, k0: 9.7, now: 10 }, { dsStart: 3, kn: 1, k0: 8.6, now: 10 }, { dsStart: 3, kn: 1, k0: 5, now: 10 }]);
    assert.equal(early.fingerprint, late.fingerprint);
    assert.ok(early.count > 1000, JSON.stringify(early));
    // One kick later the new segment unfolds and the camera glides for 1.25 s,
    // then the picture holds still.
    assert.notEqual(growing.fingerprint, grown.fingerprint);
    assert.equal(grown.fingerprint, later.fingerprint);
    assert.notEqual(grown.fingerprint, early.fingerprint);
  });

  it("past ten segments draws only the ten newest, in the middle of the picture where the camera follows the tip", async function () {
    const settled = { k0: 2, k1: 1.5, k2: 1, k3: 0.5, now: 10, dsAmount: 1 };
    const found = await drawDust([6, 20, 500, 5000].map(function (kn) { return Object.assign({ kn: kn }, settled); }));
    for (const [i, f] of found.entries()) {
      assert.ok(f.grains > 0.1 * tenSegments(1) && f.grains <= tenSegments(1), "kick " + i + ": " + f.grains + " grains");
      assert.ok(f.middle > 0.15 * (320 * 180 / 9), "kick " + i + ": " + f.middle + " pixels changed in the middle");
    }
  });

  it("the path: each segment starts where the last ended, with a unit heading and a length of 0.9 to 1.4", async function () {
    const segments = await session.evaluate(function () {
      return [0, 1, 2, 9, 10, 300].map(function (g) { return [dsSeg(g), g > 0 ? dsSeg(g - 1) : null]; });
    });
    for (const [segment, previous] of segments) {
      assert.deepEqual(segment.start, previous ? previous.end : [0, 0, 0]);
      assert.ok(Math.abs(Math.hypot(...segment.dir) - 1) < 1e-9);
      const length = Math.hypot(...segment.end.map(function (v, i) { return v - segment.start[i]; }));
      assert.ok(length >= 0.9 && length <= 1.4, String(length));
    }
  });

  it("crafted counts and sizes stay within their controls' ranges", async function () {
    const found = await drawDust([
      { dsStart: 1e9, kn: 1e12, dsAmount: 1e6, dsArms: 1e9, dsPt: 1e6, dsSize: 0, dsSoft: 0 },
      { dsStart: -5, kn: -3, dsAmount: "x", dsArms: null, dsBeat: 1e9, now: null }
    ]);
    for (const f of found) assert.ok(f.grains <= tenSegments(4), JSON.stringify(f));
    const count = await session.evaluate(function () { return dsPath.count; });
    assert.ok(count <= 100020, String(count));
  });
});

describe("replay", function () {
  it("a live frame and the same frame state drawn again later give the same picture", async function () {
    const result = await session.evaluate(function () {
      return __states.liveAndReplayed({ controls: { dsOn: true, dsBg: "scene", dsAmount: 0.6 }, label: "Korvanel dust",
        entry: "dustMassDraw", frames: 16, kicks: [2, 8, 12], at: 14, size: [320, 180] });
    });
    assert.ok(result.changed > 500, JSON.stringify(result));
    assert.equal(result.replayed, result.live);
  });
});
