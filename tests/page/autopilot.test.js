// The autopilot: the seeded plan (its first events for the default seed and
// after seed, density, grid, style and scene changes), what rebuilds it, the
// scene lookup and mix the background pass receives, the preview and the
// seed's persistence.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const { hostObject, recordBackground, takeFrames, runWithHost, setControls, changeControl } = require("./support/frames");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

const ALL_TYPES = [0, 1, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13];
const SCENE_SWITCHES = ["sceneEcho", "scenePortal", "sceneMirror", "sceneScan", "sceneTiles", "sceneKaleido", "sceneCube",
  "sceneTunnel", "sceneShock", "sceneGlitch", "sceneMosaic", "sceneBulge"];

function events(session, count) {
  return session.evaluate(function (n) {
    return plan.events.slice(0, n).map(function (e) { return [e.type, e.start, e.duration, Math.round(e.seed * 1e6) / 1e6, e.rate]; });
  }, count || 4);
}

// Plays at beat `beat` (host tempo 120, position known) for a few frames and
// returns the background inputs of the last frame.
async function sceneAt(session, beat, changes) {
  await takeFrames(session);
  await runWithHost(session, 40, hostObject(Object.assign({ playing: true, bpm: 120, bpmKnown: true, ppq: beat, ppqKnown: true }, changes)));
  await session.evaluate(function (b) { hostReceived = performance.now(); frame(hostReceived); }, beat);
  const frames = await takeFrames(session);
  return frames[frames.length - 1];
}

describe("plan", function () {
  it("starts from seed 415271 with the documented scenes", async function () {
    const session = await openPage(browser);
    const draws = await session.evaluate(function () {
      const draw = xorshift(415271);
      return [draw(), draw(), draw()].map(function (x) { return Math.round(x * 1e9) / 1e9; });
    });
    assert.deepEqual(draws, [0.572643013, 0.222398233, 0.606178103]);
    assert.equal(await session.evaluate(function () { return planSeed; }), 415271);
    assert.deepEqual(await events(session), [[3, 2.5, 2, 0.760288, 2], [5, 9.5, 1, 0.558250, 2], [6, 21, 4, 0.619895, 2], [8, 29, 1, 0.363633, 0.5]]);
    assert.ok(await session.evaluate(function () { return plan.cursor >= 128 && plan.events[plan.events.length - 1].start < 128; }));
    await session.close();
  });

  it("treats seed 0 as seed 1 and repeats itself for the same seed and settings", async function () {
    const session = await openPage(browser);
    const same = await session.evaluate(function (types) {
      const a = makePlan(0, 0.4, "mixed", 0.5, types);
      const b = makePlan(1, 0.4, "mixed", 0.5, types);
      const c = makePlan(1, 0.4, "mixed", 0.5, types);
      a.extend(64);
      b.extend(64);
      // Extended in two steps: the same events.
      c.extend(20);
      c.extend(64);
      return [JSON.stringify(a.events) === JSON.stringify(b.events), JSON.stringify(b.events) === JSON.stringify(c.events), a.events.length > 3];
    }, ALL_TYPES);
    assert.deepEqual(same, [true, true, true]);
    await session.close();
  });

  // Settings → a property every event of the rebuilt plan has.
  const settings = [
    ["density 0 leaves 3.2 to 16 beats between scenes", { density: 0 }, function (list) {
      return gaps(list).every(function (g) { return g >= 3.2 && g <= 16 + 0.5; });
    }],
    ["density 1 leaves 0.7 to 3.5 beats between scenes", { density: 1 }, function (list) {
      return gaps(list).every(function (g) { return g >= 0.7 && g <= 3.5 + 0.5; });
    }],
    ["grid 1 starts every scene on a whole beat", { grid: "1" }, function (list) {
      return list.every(function (e) { return Number.isInteger(e[1]); });
    }],
    ["grid 0 starts scenes freely", { grid: "0" }, function (list) {
      return list.some(function (e) { return !Number.isInteger(e[1] * 4); });
    }],
    ["style smooth uses its pool and long scenes", { style: "smooth" }, function (list) {
      return list.every(function (e) { return [0, 1, 4, 7, 8, 13].includes(e[0]) && [2, 4, 8].includes(e[2]); });
    }],
    ["style psy uses its pool", { style: "psy" }, function (list) {
      return list.every(function (e) { return [0, 1, 3, 5, 6, 8, 10, 11, 12].includes(e[0]) && [1, 2, 4].includes(e[2]); });
    }],
    ["a switched-off scene never appears", { sceneMirror: false, sceneKaleido: false }, function (list) {
      return list.every(function (e) { return e[0] !== 3 && e[0] !== 6; });
    }],
    ["one enabled scene repeats", Object.assign(off(), { sceneTunnel: true }), function (list) {
      return list.length > 5 && list.every(function (e) { return e[0] === 8; });
    }]
  ];
  function gaps(list) {
    const out = [];
    for (let i = 1; i < list.length; i++) out.push(list[i][1] - (list[i - 1][1] + list[i - 1][2]));
    return out;
  }
  function off() {
    const values = {};
    for (const id of SCENE_SWITCHES) values[id] = false;
    return values;
  }
  for (const [name, changes, holds] of settings) {
    it(name, async function () {
      const session = await openPage(browser);
      const ids = Object.keys(changes);
      for (const id of ids) await changeControl(session, id, changes[id]);
      const list = await events(session, 40);
      assert.ok(list.length > 3);
      assert.ok(holds(list), JSON.stringify(list.slice(0, 8)));
      // Never two of the same type in a row while there is a choice; never overlapping.
      for (let i = 1; i < list.length; i++) {
        assert.ok(list[i][1] >= list[i - 1][1] + list[i - 1][2]);
        if (!name.startsWith("one enabled")) assert.notEqual(list[i][0], list[i - 1][0]);
      }
      await session.close();
    });
  }

  it("stays empty with every scene switched off", async function () {
    // German: the scene texts read as the page writes them.
    const session = await openPage(browser, { language: "de" });
    await setControls(session, off());
    await session.evaluate(function () { rebuild(); });
    assert.deepEqual(await events(session), []);
    await recordBackground(session);
    const frame = await sceneAt(session, 10);
    assert.equal(frame.autoType, -1);
    assert.equal(await session.evaluate(function () { return $("scene").textContent; }), "Autopilot · Pause");
    await session.close();
  });
});

describe("rebuilds", function () {
  // Each action and whether it replaces the plan.
  const actions = [
    ["a density change by the user", true, function (s) { return changeControl(s, "density", 0.9); }],
    ["a grid change by the user", true, function (s) { return changeControl(s, "grid", "1"); }],
    ["a scene switch by the user", true, function (s) { return changeControl(s, "sceneEcho", false); }],
    ["host automation of the style", true, function (s) {
      return s.emit("host", hostObject({ parameters: { style: "psy" } }));
    }],
    ["a strength change", false, function (s) { return changeControl(s, "autoStrength", 0.9); }],
    ["switching the autopilot off", false, function (s) { return changeControl(s, "autoOn", false); }],
    ["host automation of the strength", false, function (s) {
      return s.emit("host", hostObject({ parameters: { autoStrength: 0.2 } }));
    }]
  ];
  for (const [name, rebuilds, act] of actions) {
    it((rebuilds ? "rebuilds on " : "keeps the plan on ") + name, async function () {
      const session = await openPage(browser);
      await session.evaluate(function () { window.__plan = plan; });
      await act(session);
      assert.equal(await session.evaluate(function () { return plan !== window.__plan; }), rebuilds);
      await session.close();
    });
  }

  it("takes a restored seed unless it is 0 or missing, and saves a new random seed", async function () {
    const session = await openPage(browser);
    const defaultPlan = await events(session);
    await session.emit("restore", { settings: {}, planSeed: 123456789, media: {} });
    const restored = await events(session);
    assert.equal(await session.evaluate(function () { return planSeed; }), 123456789);
    assert.notDeepEqual(restored, defaultPlan);
    assert.deepEqual(restored, await session.evaluate(function (types) {
      const p = makePlan(123456789, 0.4, "mixed", 0.5, types);
      p.extend(128);
      return p.events.slice(0, 4).map(function (e) { return [e.type, e.start, e.duration, Math.round(e.seed * 1e6) / 1e6, e.rate]; });
    }, ALL_TYPES));
    for (const seed of [0, undefined, "x"]) {
      await session.emit("restore", { settings: {}, planSeed: seed, media: {} });
      assert.equal(await session.evaluate(function () { return planSeed; }), 123456789);
    }
    // A new random seed: trunc(0.5 · 4294967295), rebuilt and saved.
    await session.clearCommands();
    await session.evaluate(function () { Math.random = function () { return 0.5; }; $("newPlan").click(); });
    assert.equal(await session.evaluate(function () { return planSeed; }), 2147483647);
    const states = await session.commands("state");
    assert.equal(states.length, 1);
    assert.equal(states[0].data.planSeed, 2147483647);
    assert.notDeepEqual(await events(session), restored);
    await session.close();
  });
});

describe("scene lookup", function () {
  // Beat position → type, progress, mix, seed and local beat the background pass receives.
  const strength = 0.45;
  const cases = [
    ["before the first scene", 2.4, {}, -1, 0, 0],
    ["the middle of the mirror fold", 3.5, {}, 3, 0.5, strength, 0.760288, 2],
    ["a quarter into the tile wave", 9.75, {}, 5, 0.25, Math.pow(Math.sin(Math.PI / 4), 0.85) * strength, 0.55825, 0.5],
    ["the autopilot switched off", 3.5, { controls: { autoOn: false } }, -1, 0, 0],
    ["a host without tempo", 3.5, { host: { bpmKnown: false } }, -1, 0, 0],
    ["a negative beat through the offset", 3.5, { controls: { beatOffset: 10 } }, -1, 0, 0]
  ];
  for (const [name, beat, options, type, progress, mix, seed, local] of cases) {
    it(name, async function () {
      const session = await openPage(browser, { language: "de" });
      await recordBackground(session);
      await setControls(session, options.controls || {});
      const frame = await sceneAt(session, beat, options.host);
      assert.equal(frame.autoType, type);
      assert.ok(Math.abs(frame.autoProgress - progress) < 1e-6, "progress " + frame.autoProgress);
      assert.ok(Math.abs(frame.autoMix - mix) < 1e-6, "mix " + frame.autoMix);
      if (seed !== undefined) {
        assert.ok(Math.abs(frame.autoSeed - seed) < 1e-6);
        assert.ok(Math.abs(frame.autoBeat - local) < 1e-6);
      }
      const sceneText = await session.evaluate(function () { return $("scene").textContent; });
      const names = { 3: "Spiegel-Faltung", 5: "Kachel-Welle" };
      assert.equal(sceneText, type >= 0 ? names[type] : options.controls && options.controls.autoOn === false ? "Autopilot · aus" : "Autopilot · Pause");
      await session.close();
    });
  }

  it("turns the 3D tunnel scene into the 3D mode and follows the song far ahead", async function () {
    const session = await openPage(browser);
    await recordBackground(session);
    const frame = await sceneAt(session, 29.5);
    assert.equal(frame.autoType, 8);
    assert.equal(frame.d3Type, 2);
    assert.ok(Math.abs(frame.d3Mix - 1 * (0.5 + 0.5 * 0.45)) < 1e-6, "mix at the middle " + frame.d3Mix);
    await sceneAt(session, 1000);
    assert.ok(await session.evaluate(function () { return plan.cursor >= 1064; }));
    await session.close();
  });
});

describe("preview", function () {
  it("shows the next scene of the rotation for 4 beats at 120 BPM without tempo", async function () {
    const session = await openPage(browser);
    await recordBackground(session);
    await setControls(session, { sceneEcho: false, scenePortal: false });
    await session.evaluate(function () { $("previewAuto").click(); });
    await session.run(1000);
    let frames = await takeFrames(session);
    let last = frames[frames.length - 1];
    assert.deepEqual([last.autoType, Math.round(last.autoSeed * 100) / 100], [3, 0.37]);
    assert.ok(Math.abs(last.autoProgress - last.autoBeat / 4) < 1e-6);
    assert.ok(Math.abs(last.autoBeat - (last.ms - frames[0].ms + 16) / 500) < 0.05, "2 beats a second");
    await session.run(1100);
    frames = await takeFrames(session);
    assert.equal(frames[frames.length - 1].autoType, -1, "ended after 4 beats");
    await session.evaluate(function () { $("previewAuto").click(); });
    await session.run(100);
    frames = await takeFrames(session);
    assert.equal(frames[frames.length - 1].autoType, 4, "the next enabled type");
    await session.close();
  });

  it("rotates through all twelve types when none is enabled", async function () {
    const session = await openPage(browser);
    const types = await session.evaluate(function (ids) {
      for (const id of ids) $(id).checked = false;
      const out = [];
      for (let i = 0; i < 13; i++) {
        startAutoPreview();
        out.push(autoPreview.event.type);
      }
      return out;
    }, SCENE_SWITCHES);
    assert.deepEqual(types, ALL_TYPES.concat([0]));
    await session.close();
  });

  it("waits during a recording without being cleared", async function () {
    const session = await openPage(browser);
    await recordBackground(session);
    await session.evaluate(function () { recording = true; $("previewAuto").click(); });
    await session.run(2500);
    let frames = await takeFrames(session);
    assert.ok(frames.every(function (f) { return f.autoType === -1; }));
    assert.equal(await session.evaluate(function () { return autoPreview !== null; }), true);
    await session.evaluate(function () { recording = false; });
    await session.run(50);
    frames = await takeFrames(session);
    assert.equal(await session.evaluate(function () { return autoPreview; }), null, "its time ran out meanwhile");
    await session.close();
  });
});
