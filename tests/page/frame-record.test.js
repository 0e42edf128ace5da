// The frame state record and the render's sampler: the record's layout, a
// full live frame state packed and unpacked again, the packing rules for
// absent and false values, and the sampler's blending, switching and gaps.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch } = require("./support/harness");
const { hostObject, setControls, runWithHost } = require("./support/frames");
const { openExportPage } = require("./support/export");

let browser;
let session;
before(async function () {
  browser = await launch();
  session = await openExportPage(browser, {
    hooks: [
      "liveGranuleParams = function () { return window.__granules; };",
      "mediaTimeNow = function () { return 3.25; };",
      "window.__granules = { spread: 0.4, blend: 0.7, time: 12.5, depth: 1.2, size: 2, mirror: 1, mirrorAmount: 0.3," +
        " kick: 0.8, beat: 33.5, orbit: 4.25, style: 2, punch: 0.6, swirl: 0.45 };"
    ].join("\n")
  });
});
after(async function () {
  await session.close();
  await browser.close();
});

describe("layout", function () {
  it("names 472 positions in their order, followed by the 48 shape numbers", async function () {
    const layout = await session.evaluate(function () {
      const at = {};
      for (const name of ["px", "gSpread", "logoV", "kickSeq", "gKick", "mTime", "lgMode", "lsOn", "anOn", "lhFl", "cdOn", "lhNow",
        "x_now", "x_s3B", "x_atOn", "x_s3Mark", "lhAx", "lhAh", "spOn", "obOn", "fOn", "fSa", "sp0", "pk0", "ln0", "ln47"]) at[name] = RI[name];
      return { len: REC_LEN, keys: REC_KEYS.length, extra: REC_EXTRA.length, shapes: SHAPE_OFF, at: at, step: REC_STEP.length,
        fxStep: FXSTEP, scene: REC_SCENE, record: packState(window.__liveState).length };
    });
    assert.deepEqual(layout, {
      len: 520, keys: 49, extra: 423, shapes: 472, step: 92, record: 520,
      at: { px: 49, gSpread: 53, logoV: 60, kickSeq: 62, gKick: 63, mTime: 69, lgMode: 70, lsOn: 87, anOn: 99, lhFl: 104, cdOn: 121,
        lhNow: 134, x_now: 135, x_s3B: 149, x_atOn: 150, x_s3Mark: 289, lhAx: 290, lhAh: 293, spOn: 294, obOn: 300, fOn: 314, fSa: 327,
        sp0: 328, pk0: 376, ln0: 424, ln47: 471 },
      fxStep: ["atOn", "atColor", "lnOn", "lnMode", "lnColor", "fiOn", "fiColor", "waOn", "waTint", "dsOn", "dsBg", "dsColor",
        "txOn", "txFont", "txDir", "txColor", "txBlend", "s3On", "s3Mode", "s3BgStyle", "s3Colors", "s3MColor", "s3NodRate",
        "s3JawMode", "s3BgBlend", "s3P1Act", "s3P1Trig", "s3P2Act", "s3P2Trig", "s3P3Act", "s3P3Trig", "s3P4Act", "s3P4Trig",
        "s3L1Src", "s3L1Aim", "s3L2Src", "s3L2Aim", "s3L3Src", "s3L3Aim", "s3LsColor", "s3Mark"],
      scene: ["autoType", "autoProgress", "autoMix", "autoSeed", "autoBeat"]
    });
  });
});

describe("packing", function () {
  it("gives back a full live frame state with every group on", async function () {
    await setControls(session, {
      specOn: true, laserOn: true, objOn: true, cloudOn: true, anaOn: true, fltOn: true, logoVertical: "bottom",
      logoHorizontal: "center", atOn: true, s3On: true, lightFlash: 0.5
    });
    const spectrum = Array.from({ length: 48 }, function (_, i) { return (i % 7) / 7; });
    await runWithHost(session, 300, hostObject({ playing: true, sub: 0.5, high: 0.2, spectrum: spectrum }));
    await session.evaluate(function () { document.getElementById("previewKick").click(); });
    await runWithHost(session, 100, hostObject({ playing: true, sub: 0.5, high: 0.2, spectrum: spectrum }));
    const differences = await session.evaluate(function () {
      const S = window.__liveState;
      const U = unpackState(packState(S));
      const out = [];
      const same = function (path, a, b) {
        const close = typeof a === "number" && typeof b === "number" && Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(a));
        if (!(a === b || close)) out.push(path + ": " + a + " became " + b);
      };
      for (const key of Object.keys(S.vals)) same("vals." + key, S.vals[key], U.vals[key]);
      for (const key of ["px", "py", "pvx", "pvy", "logoV", "logoH"]) same(key, S[key], U[key]);
      for (let i = 0; i < 48; i++) same("shapes." + i, S.shapes[i], U.shapes[i]);
      for (const group of ["logo", "obj", "spec", "laser", "cloud", "lights", "ana", "flt", "fx4"]) {
        for (const key of Object.keys(S[group])) {
          const a = S[group][key];
          const b = U[group][key];
          if (a && typeof a.length === "number") for (let i = 0; i < 48; i++) same(group + "." + key + "." + i, a[i], b[i]);
          else same(group + "." + key, a, b);
        }
      }
      for (const key of Object.keys(window.__granules)) same("replay." + key, window.__granules[key], U.replay[key]);
      same("mTime", 3.25, U.mTime);
      if (!S.spec.on || !S.obj.on || !S.laser.on || !S.flt.on || S.logoV !== "bottom") out.push("not every group was on");
      if (!S.spec.bars.some(function (v) { return v > 0.05; })) out.push("the spectrum did not rise");
      if (!Array.from(S.shapes).some(function (v) { return v > 0; })) out.push("no kick shape");
      return out;
    });
    assert.deepEqual(differences, []);
  });

  // The frame state (groups absent, or with the values given), then the
  // expected record values by name.
  const absent = {
    lgSize: 1, lsW: 1, lhBm: 1, lhSs: 0.2, lhGn: 1, lhDc: 0.3, cdDn: 1, cdSc: 1.6, cdSz: 1, fGs: 1, lgR: 1, lgG: 1, lgB: 1,
    lhT0: -99, lhT1: -99, lhT2: -99, cdOp: 1, lhAx: 0.5, lhAy: 0.6, lhAw: 0.84, lhAh: 0.5, fCt: 1, fSa: 1,
    x_now: 0, x_atOn: 0, x_s3Mark: 0, lgMode: 0, lsOn: 0, spH: 0, spOn: 0, obOn: 0, fOn: 0, lhNow: 0, gSpread: 0.4, logoV: 0, logoH: 0,
    sp0: 0, pk47: 0
  };
  const cases = [
    ["absent groups take their stand-ins", {}, absent],
    ["zeros: false-like stand-ins replace them, absent-only stand-ins keep them",
      { logo: { size: 0, tr: 0, mode: 0 }, laser: { w: 0, on: 0 }, lights: { beams: 0, ss: 0, t0: 0, ax: 0, now: 0 },
        cloud: { dens: 0, op: 0 }, flt: { gs: 0, ct: 0, sat: 0 }, fx4: { now: 0, atOn: 0 } },
      { lgSize: 1, lgR: 0, lgMode: 0, lsW: 1, lsOn: 0, lhBm: 1, lhSs: 0.2, lhT0: 0, lhAx: 0, lhNow: 0, cdDn: 1, cdOp: 0, fGs: 1, fCt: 0,
        fSa: 0, x_now: 0, x_atOn: 0 }],
    ["NaN, null and other switches",
      { logo: { size: NaN, tr: null, burst: NaN }, lights: { t1: null, ay: null, flash: NaN }, cloud: { on: "yes", op: null },
        flt: { on: false, ct: null }, fx4: { kn: null, k0: -99 }, spec: { on: 1, line: true, h: NaN } },
      { lgSize: 1, lgR: 1, lgBurst: 0, lhT1: -99, lhAy: 0.6, lhFl: 0, cdOn: 1, cdOp: 1, fOn: 0, fCt: 1, x_kn: 0, x_k0: -99, spOn: 1,
        spLine: 1, spH: 0 }],
    ["logo places outside their lists count as the first", { logoV: "middle", logoH: "center" }, { logoV: 0, logoH: 1 }],
    ["the spectrum is logged while the spectrum bars are on", { spec: { on: true } }, { sp3: 0.5, pk3: 0.75, ln3: 0.25 }],
    ["… or a scope shape of the 3D object is on", { obj: { on: true, shape: 8 } }, { sp3: 0.5, pk47: 0.75 }],
    ["… or the lasers are on", { laser: { on: true } }, { sp3: 0.5, ln47: 0.25 }],
    ["… and not for a 3D object of another shape", { obj: { on: true, shape: 7 } }, { sp3: 0, pk3: 0, ln3: 0 }],
    ["… nor while all three are off", { spec: { on: false, h: 2 }, laser: { on: false } }, { sp3: 0, pk47: 0, spH: 2 }]
  ];
  for (const [name, groups, expected] of cases) {
    it(name, async function () {
      const record = await session.evaluate(function (args) {
        const S = { vals: {}, px: 0, py: 0, pvx: 0, pvy: 0, shapes: new Array(48).fill(0) };
        Object.assign(S, JSON.parse(args[0], function (key, value) { return value === "NaN" ? NaN : value; }));
        if (S.spec) {
          S.spec.bars = new Array(48).fill(0.5);
          S.spec.peaks = new Array(48).fill(0.75);
          S.spec.lag = new Array(48).fill(0.25);
        } else if (S.obj || S.laser) {
          S.spec = { bars: new Array(48).fill(0.5), peaks: new Array(48).fill(0.75), lag: new Array(48).fill(0.25) };
        }
        const d = packState(S);
        const out = {};
        for (const name of args[1]) out[name] = d[RI[name]];
        return out;
      }, [JSON.stringify(groups, function (key, value) { return Number.isNaN(value) ? "NaN" : value; }), Object.keys(expected)]);
      assert.deepEqual(record, expected);
    });
  }

  it("unpacks logo places outside their lists as top and right", async function () {
    const places = await session.evaluate(function () {
      const d = new Float64Array(REC_LEN);
      d[RI.logoV] = 7;
      d[RI.logoH] = -1;
      const S = unpackState(d);
      d[RI.logoV] = 2;
      d[RI.logoH] = 0;
      const T = unpackState(d);
      return [S.logoV, S.logoH, T.logoV, T.logoH];
    });
    assert.deepEqual(places, ["top", "right", "center", "left"]);
  });
});

describe("sampler", function () {
  // Entries A and B (changed positions by name; shapes as slot lists of
  // x, y, kind, intensity), B's distance after A, the times asked for as
  // fractions of that distance, and what each sample shows.
  const cases = [
    ["blends smooth values, keeps step values of the nearer entry",
      { phase: 0, mode: 1, x_atFog: 0, x_atOn: 0, lgSize: 1 }, { phase: 1, mode: 3, x_atFog: 1, x_atOn: 1, lgSize: 3 }, 0.1, [0.25, 0.75],
      [{ "vals.phase": 0.25, "vals.mode": 1, "fx4.atFog": 0.25, "fx4.atOn": 0, "logo.size": 1.5 },
        { "vals.phase": 0.75, "vals.mode": 3, "fx4.atFog": 0.75, "fx4.atOn": 1, "logo.size": 2.5 }]],
    ["a kick between the entries switches at the midpoint",
      { phase: 0, kickSeq: 4 }, { phase: 1, kickSeq: 5 }, 0.1, [0.25, 0.75],
      [{ "vals.phase": 0, "replay.blend": 0.7 }, { "vals.phase": 1 }]],
    ["entries more than 0.25 s apart show the earlier one",
      { phase: 0, mode: 1 }, { phase: 1, mode: 3 }, 0.3, [0.2, 0.9], [{ "vals.phase": 0, "vals.mode": 1 }, { "vals.phase": 0, "vals.mode": 1 }]],
    ["… and 0.25 s apart still blend", { phase: 0 }, { phase: 1 }, 0.25, [0.5], [{ "vals.phase": 0.5 }]],
    ["wrapping positions take the earlier value, smaller moves blend",
      { highPhase: 620, gBeat: 10, d3Ry: 30, phase: 10 }, { highPhase: 2, gBeat: 15, d3Ry: 5, phase: 20 }, 0.1, [0.5],
      [{ "vals.highPhase": 620, "replay.beat": 10, "vals.d3Ry": 30, "vals.phase": 15 }]],
    ["… within their limits they blend", { highPhase: 10, gBeat: 10, d3Ry: 30 }, { highPhase: 110, gBeat: 14, d3Ry: 10 }, 0.1, [0.5],
      [{ "vals.highPhase": 60, "replay.beat": 12, "vals.d3Ry": 20 }]],
    ["a new autopilot scene switches its five positions at the midpoint",
      { autoType: 1, autoProgress: 0.9, autoMix: 0.5, autoBeat: 7, phase: 0 }, { autoType: 2, autoProgress: 0.1, autoMix: 0.1, autoBeat: 0, phase: 1 },
      0.1, [0.25, 0.75],
      [{ "vals.autoType": 1, "vals.autoProgress": 0.9, "vals.autoMix": 0.5, "vals.autoBeat": 7, "vals.phase": 0.25 },
        { "vals.autoType": 2, "vals.autoProgress": 0.1, "vals.autoMix": 0.1, "vals.autoBeat": 0 }]],
    ["… the same scene blends them", { autoType: 1, autoProgress: 0.2, autoMix: 0.4 }, { autoType: 1, autoProgress: 0.4, autoMix: 0.2 }, 0.1,
      [0.5], [{ "vals.autoProgress": 0.3, "vals.autoMix": 0.3 }]],
    ["kick shapes blend while their count stays, never their kind",
      { shapes: [[0.2, 0.5, 1, 1]] }, { shapes: [[0.4, 0.5, 3, 0.5]] }, 0.1, [0.25, 0.75],
      [{ "shapes.0": 0.25, "shapes.2": 1, "shapes.3": 0.875 }, { "shapes.0": 0.35, "shapes.2": 3, "shapes.3": 0.625 }]],
    ["… and switch when it changes", { shapes: [[0.2, 0.5, 1, 1], [0.6, 0.6, 1, 0.2]] }, { shapes: [[0.4, 0.5, 3, 0.5]] }, 0.1,
      [0.25, 0.75], [{ "shapes.0": 0.2, "shapes.7": 0.2 }, { "shapes.0": 0.4, "shapes.7": 0 }]],
    ["times before the first entry and after the last show those entries",
      { phase: 2 }, { phase: 4 }, 0.1, [-3, 5], [{ "vals.phase": 2 }, { "vals.phase": 4 }]]
  ];
  for (const [name, a, b, gap, fractions, expected] of cases) {
    it(name, async function () {
      const samples = await session.evaluate(function (args) {
        const entry = function (t, changes) {
          const d = packState(window.__liveState);
          for (let i = SHAPE_OFF; i < REC_LEN; i++) d[i] = 0;
          for (const name of Object.keys(changes)) {
            if (name === "shapes") changes.shapes.forEach(function (slot, k) { d.set(slot, SHAPE_OFF + 4 * k); });
            else d[RI[name]] = changes[name];
          }
          return { t: t, d: d };
        };
        const sample = makeSampler([entry(1, args[0]), entry(1 + args[2], args[1])]);
        return args[3].map(function (f, k) {
          const S = sample(1 + f * args[2]);
          const out = {};
          for (const path of Object.keys(args[4][k])) {
            const parts = path.split(".");
            out[path] = Math.round(S[parts[0]][parts[1]] * 1e6) / 1e6;
          }
          return out;
        });
      }, [a, b, gap, fractions, expected]);
      assert.deepEqual(samples, expected);
    });
  }

  it("moves forward through a longer log and reuses nothing the composer keeps", async function () {
    const result = await session.evaluate(function () {
      const log = [0, 0.1, 0.2, 0.3].map(function (t, k) {
        const d = packState(window.__liveState);
        d[RI.phase] = 10 * k;
        return { t: t, d: d };
      });
      const sample = makeSampler(log);
      const first = sample(0.05);
      const second = sample(0.25);
      return [first.vals.phase, second.vals.phase, first.shapes !== second.shapes, sample(0.3).vals.phase];
    });
    assert.deepEqual(result.map(function (v) { return typeof v === "number" ? Math.round(v * 1e6) / 1e6 : v; }), [5, 25, true, 30]);
  });
});
