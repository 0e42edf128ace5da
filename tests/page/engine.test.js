// The live engine under the fake clock with scripted `host` events, observed
// through the uniforms the background pass receives in every frame and the
// status texts: frame steps, band levels and the 600 ms stale rule, tempo and
// transport texts, kick counting, the kick reaction, the strobe and its
// safety stops, the beat position.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const { hostObject, amplitude, recordBackground, takeFrames, runWithHost, setControls, changeControl } = require("./support/frames");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

async function openEngine() {
  const session = await openPage(browser);
  await recordBackground(session);
  return session;
}

function close(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= (tolerance || 1e-6), (what || "value") + ": " + actual + " is not " + expected);
}

function text(session, id) {
  return session.evaluate(function (element) { return document.getElementById(element).textContent; }, id);
}

describe("frame steps", function () {
  it("advances by the time since the last frame, at most 0.05 s, 0.016 s when it did not move", async function () {
    const session = await openEngine();
    const steps = await session.evaluate(function () {
      const out = [];
      for (const ms of [5000, 5000, 5010, 5030, 9000, NaN]) {
        const before = clock;
        frame(ms);
        out.push(Math.round((clock - before) * 1e6) / 1e6);
      }
      return out;
    });
    // A first frame long after the page clock started, the same time stamp
    // again, a short and a normal step, a stall, a time stamp that is no number.
    assert.deepEqual(steps, [0.05, 0.016, 0.01, 0.02, 0.05, 0.016]);
    await session.close();
  });

  it("stands still while the offline renderer draws and resumes with a normal step", async function () {
    const session = await openEngine();
    const result = await session.evaluate(function () {
      frame(5000);
      rendering = true;
      const frozen = clock;
      frame(5500);
      frame(6000);
      const still = clock === frozen && lastFrame === 6000;
      rendering = false;
      frame(6016);
      return { still: still, step: Math.round((clock - frozen) * 1e6) / 1e6 };
    });
    assert.deepEqual(result, { still: true, step: 0.016 });
    const frames = await takeFrames(session);
    assert.equal(frames.length, 2, "no background drawn while rendering");
    await session.close();
  });

  it("keeps running when a frame fails", async function () {
    const session = await openEngine();
    await session.evaluate(function () {
      window.__failures = 0;
      const original = console.error;
      console.error = function (label) { if (label === "Korvanel frame") window.__failures++; };
      window.__restoreConsole = function () { console.error = original; };
      // The bass gate control disappears: every frame now fails half-way.
      document.getElementById("subGate").id = "subGateGone";
    });
    await runWithHost(session, 200, hostObject({ playing: true, sub: 0.5 }));
    const failing = await session.evaluate(function () { return [window.__failures, clock]; });
    assert.ok(failing[0] >= 10, "every frame reported its failure");
    await session.evaluate(function () { document.getElementById("subGateGone").id = "subGate"; window.__restoreConsole(); });
    await takeFrames(session);
    await session.run(100);
    assert.ok((await takeFrames(session)).length >= 5, "drawing resumed");
    await session.close();
  });
});

describe("band levels", function () {
  it("rise and fall with one-pole steps and count as stopped 600 ms after the last event", async function () {
    const session = await openEngine();
    // Bass 14 dB and treble 24 dB above their gates: both targets are 1.
    const loud = hostObject({ playing: true, sub: amplitude(-43 + 14), high: amplitude(-62 + 24) });
    await runWithHost(session, 330, loud);
    let frames = await takeFrames(session);
    // The levels start at 0 and head for 1 from the first frame on.
    const last = frames[frames.length - 1];
    close(last.sub, 1 - Math.exp(-last.clock / 0.14), 1e-6, "bass after " + last.clock + " s");
    close(last.high, 1 - Math.exp(-last.clock / 0.035), 1e-6, "treble after " + last.clock + " s");

    // No more events: 600 ms after the last one the frames count as stopped.
    const lastEvent = await session.evaluate(function () { return hostReceived; });
    await session.run(800);
    frames = await takeFrames(session);
    const firstStale = frames.findIndex(function (f) { return f.ms - lastEvent >= 600; });
    assert.ok(firstStale > 1);
    const [a, b, c] = frames.slice(firstStale - 2, firstStale + 1);
    assert.ok(b.sub > a.sub, "still rising before 600 ms");
    close(c.sub, b.sub * Math.exp(-(c.clock - b.clock) / 0.55), 1e-6, "bass falls with 0.55 s");
    close(c.high, b.high * Math.exp(-(c.clock - b.clock) / 0.18), 1e-6, "treble falls with 0.18 s");
    assert.match(await text(session, "transport"), /^DAW ■$/);
    await session.close();
  });

  it("reads a missing or non-numeric level as silence", async function () {
    const session = await openEngine();
    await runWithHost(session, 100, hostObject({ playing: true, sub: null, high: "loud" }));
    const frames = await takeFrames(session);
    assert.ok(frames.every(function (f) { return f.sub === 0 && f.high === 0; }));
    assert.equal(await text(session, "levels"), "SUB 0% · HÖHEN 0% · KICKS 0");
    await session.close();
  });

  it("move the spectrum bars, their falling peaks and slow trail towards the bands only while playing with 48 values", async function () {
    const session = await openEngine();
    // Each phase: the host's spectrum and transport for five 20 ms frames.
    const full = [0.5, 1].concat(new Array(46).fill(0));
    const phases = [[full, true], [full.slice(0, 47), true], [full, true], [full, false]];
    const seen = await session.evaluate(function (list) {
      $("specGain").value = "1.5";
      let ms = 100000;
      lastFrame = ms;
      const out = [];
      for (const [spectrum, playing] of list) {
        for (let i = 0; i < 5; i++) {
          ms += 20;
          host = { playing: playing, bpm: 120, spectrum: spectrum };
          hostReceived = ms;
          frame(ms);
          out.push([specBars[0], specBars[1], specPeaks[0], specPeaks[1], specLag[0], specLag[1]]);
        }
      }
      return out;
    }, phases);
    // The documented rules, with band 1's target capped at 1.2.
    const step = function (x, target, tau) { return x + (target - x) * (1 - Math.exp(-0.02 / tau)); };
    const bars = [0, 0], peaks = [0, 0], lag = [0, 0];
    let frameIndex = 0;
    for (const [spectrum, playing] of phases) {
      for (let i = 0; i < 5; i++, frameIndex++) {
        for (const band of [0, 1]) {
          const target = playing && spectrum.length >= 48 ? Math.min(1.2, spectrum[band] * 1.5) : 0;
          bars[band] = step(bars[band], target, target > bars[band] ? 0.035 : 0.16);
          peaks[band] = Math.max(bars[band], peaks[band] - 0.32 * 0.02);
          lag[band] = step(lag[band], bars[band], 0.3);
        }
        const expected = [bars[0], bars[1], peaks[0], peaks[1], lag[0], lag[1]];
        seen[frameIndex].forEach(function (value, k) { close(value, expected[k], 1e-12, "frame " + frameIndex + " value " + k); });
      }
    }
    // The peaks fell more slowly than the bars once the bands went silent.
    assert.ok(seen[9][2] > seen[9][0] && seen[19][3] > seen[19][1]);
    await session.close();
  });
});

describe("tempo and transport", function () {
  const cases = [
    ["host tempo", {}, { playing: true, bpm: 128, bpmKnown: true }, "128.0 BPM · DAW", "DAW ▶"],
    ["host tempo selected but unknown", {}, { playing: true, bpm: 128, bpmKnown: false }, "DAW-BPM FEHLEN", "DAW ▶"],
    ["manual tempo", { bpmSource: "manual", bpm: 97.25 }, { bpm: 128, bpmKnown: true }, "97.3 BPM · MANUELL", "DAW ■"],
    ["manual tempo of 0 reads 120", { bpmSource: "manual", bpm: 0 }, {}, "120.0 BPM · MANUELL", "DAW ■"],
    ["manual tempo above the range", { bpmSource: "manual", bpm: 500 }, {}, "300.0 BPM · MANUELL", "DAW ■"],
    ["standalone program uses the manual tempo", { bpm: 95.5 }, { standalone: true, playing: true, bpm: 140, bpmKnown: true }, "95.5 BPM · MANUELL", "Audio ▶"]
  ];
  for (const [name, controls, hostChanges, badge, transport] of cases) {
    it(name + ": " + badge, async function () {
      const session = await openEngine();
      await setControls(session, controls);
      await runWithHost(session, 50, hostObject(hostChanges));
      assert.equal(await text(session, "bpmBadge"), badge);
      assert.equal(await text(session, "transport"), transport);
      await session.close();
    });
  }

  it("extrapolates the beat from the last event by at most 0.15 s and never backwards", async function () {
    const session = await openEngine();
    await session.emit("host", hostObject({ playing: true, bpm: 120, bpmKnown: true, ppq: 10, ppqKnown: true }));
    const beats = await session.evaluate(function () {
      const out = [];
      // A frame time stamp from before the event arrived, then 100 and 400 ms after.
      for (const delay of [-5, 100, 400]) {
        frame(hostReceived + delay);
        out.push(Math.round(liveBeat * 1e6) / 1e6);
      }
      $("beatOffset").value = "2";
      frame(hostReceived + 100);
      out.push(Math.round(liveBeat * 1e6) / 1e6);
      return out;
    });
    assert.deepEqual(beats, [10, 10.2, 10.3, 8.2]);
    await session.close();
  });
});

describe("kick counting", function () {
  // Each step: the host fields, then the kick reactions so far and the count shown.
  const sequences = [
    ["the first event only records the count", [[{ kickSerial: 7, playing: true }, 0, 7]]],
    ["a rise by five while playing is one reaction", [
      [{ kickSerial: 7, playing: true }, 0, 7], [{ kickSerial: 12, playing: true }, 1, 12], [{ kickSerial: 12, playing: true }, 1, 12]]],
    ["a rise while stopped counts without reacting", [
      [{ kickSerial: 3, playing: true }, 0, 3], [{ kickSerial: 5, playing: false }, 0, 5], [{ kickSerial: 6, playing: true }, 1, 6]]],
    ["a counter reset restarts from 0 without reacting to the drop", [
      [{ kickSerial: 40, kickEpoch: 0, playing: true }, 0, 40], [{ kickSerial: 0, kickEpoch: 1, playing: true }, 0, 0],
      [{ kickSerial: 1, kickEpoch: 1, playing: true }, 1, 1]]],
    ["a reset followed by one kick in the same event is one reaction", [
      [{ kickSerial: 40, kickEpoch: 0, playing: true }, 0, 40], [{ kickSerial: 1, kickEpoch: 2, playing: true }, 1, 1]]],
    ["an event without a numeric count changes nothing", [
      [{ kickSerial: 4, playing: true }, 0, 4], [{ kickSerial: undefined, playing: true }, 0, 4],
      [{ kickSerial: "9", playing: true }, 0, 4], [{ kickSerial: null, playing: true }, 0, 4], [{ kickSerial: 5, playing: true }, 1, 5]]],
    ["a negative count counts as 0", [[{ kickSerial: -3, playing: true }, 0, 0], [{ kickSerial: 1, playing: true }, 1, 1]]]
  ];
  for (const [name, steps] of sequences) {
    it(name, async function () {
      const session = await openEngine();
      for (const [fields, reactions, count] of steps) {
        const event = hostObject(fields);
        if (fields.kickSerial === undefined) delete event.kickSerial;
        await session.emit("host", event);
        await session.run(16);
        const seen = await session.evaluate(function () { return [kickSeq, kicks]; });
        assert.deepEqual(seen, [reactions, count], JSON.stringify(fields));
        assert.match(await text(session, "levels"), new RegExp("KICKS " + count + "$"));
      }
      await session.close();
    });
  }
});

describe("kick reaction", function () {
  it("sets the colour, shape, slice, swirl, shock and 3D envelopes of the background", async function () {
    const session = await openEngine();
    await setControls(session, { shockOn: true, shockAmount: 1.5, slices: 0.8, kickZoom: 0.2 });
    await session.run(32);
    const before = (await takeFrames(session)).pop();
    await session.evaluate(function () { document.getElementById("previewKick").click(); });
    await session.run(16);
    const after = (await takeFrames(session))[0];
    const dt = after.clock - before.clock;
    close(after.fx, Math.exp(-dt / 0.65), 1e-6, "colour envelope");
    assert.notEqual(after.mode, before.mode, "always a new colour mode");
    close(after.sliceStrength, 0.8 * Math.exp(-dt / 0.32) * 0.25, 1e-6, "slice strength");
    close(after.shockAmt, 1.5 * (1 - dt / 0.9), 1e-6, "shock ring");
    close(after.shockT, dt / 0.9, 1e-6, "shock time");
    close(after.d3Pulse, 0.8 * Math.exp(-dt / 0.24), 1e-6, "3D pulse from the kick envelope");
    assert.ok(Math.abs(after.glitchSeed) < 60);
    assert.ok(after.zoomVelocity !== 0, "the kick zoom spring moves");
    // Five new shapes of one kind, each at full strength minus its first step.
    const slots = [];
    for (let i = 0; i < 12; i++) slots.push(after.shapes.slice(4 * i, 4 * i + 4));
    const used = slots.filter(function (slot) { return slot[3] > 0; });
    assert.equal(used.length, 5);
    assert.deepEqual(slots.slice(5), Array(7).fill([0, 0, 0, 0]));
    assert.equal(new Set(used.map(function (slot) { return slot[2]; })).size, 1);
    for (const slot of used) {
      const d = Math.hypot(slot[0] - 0.5, slot[1] - 0.5);
      assert.ok(d >= 0.13 && d <= 0.38 + 0.001, "shape centre " + slot);
      assert.ok(slot[3] > 0.9 && slot[3] < 1);
    }
    // The shapes live 0.48 to 0.68 s.
    await session.run(700);
    const later = (await takeFrames(session)).pop();
    assert.ok(later.shapes.every(function (x) { return x === 0; }));
    await session.close();
  });

  it("counts every fourth kick as a light hit with lightEvery every4", async function () {
    const session = await openEngine();
    await setControls(session, { lightEvery: "every4" });
    const counts = await session.evaluate(function () {
      const out = [];
      for (let i = 0; i < 12; i++) {
        trigger();
        out.push(lightCount);
      }
      return out;
    });
    assert.deepEqual(counts, [0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3]);
    await session.close();
  });

  it("keeps the cube's turn bounded without a jump", async function () {
    const session = await openEngine();
    const turns = await session.evaluate(function () {
      const out = [];
      let t = 5000;
      for (let i = 0; i < 45; i++) {
        trigger();
        for (let j = 0; j < 12; j++) frame(t += 16);
        out.push([d3Target, d3Angle]);
      }
      return out;
    });
    assert.ok(turns.every(function (turn) { return turn[0] <= 60 + Math.PI / 2; }));
    const wrap = turns.findIndex(function (turn, i) { return i > 0 && turn[0] < turns[i - 1][0]; });
    assert.ok(wrap > 35 && wrap < 42, "brought back after about 39 kicks");
    // The angle keeps its place on the circle: only 20π (rounded) was taken away.
    const step = turns[wrap][1] - turns[wrap - 1][1] + 62.8319;
    assert.ok(step > 0 && step < Math.PI / 2 + 0.5);
    await session.close();
  });

  it("leaves the background plain with background effects off, while the envelopes still react", async function () {
    const session = await openEngine();
    await setControls(session, { bgFxOn: false, shockOn: true, glitchOn: true, smokeOn: true, d3On: true });
    await session.evaluate(function () { trigger(); });
    await runWithHost(session, 100, hostObject({ playing: true, sub: amplitude(-20), high: amplitude(-20) }));
    const frames = await takeFrames(session);
    for (const f of frames) {
      for (const key of ["base", "sub", "liquid", "angle", "zoomVelocity", "angleVelocity", "blur", "fx", "sliceStrength",
        "swirlStrength", "high", "highRGB", "autoMix", "mirrorMode", "granuleFade", "shockAmt", "glitchEnv", "d3Type", "d3Mix",
        "smokeAmt", "d3Stars"]) assert.equal(f[key], 0, key);
      assert.equal(f.cameraZoom, 1);
      assert.equal(f.autoType, -1);
      assert.deepEqual([f.pan, f.panVelocity], [[0, 0], [0, 0]]);
      assert.ok(f.shapes.every(function (x) { return x === 0; }));
    }
    assert.ok(await session.evaluate(function () { return kickEnv > 0 && particles.length === 5; }));
    await session.close();
  });

  it("keeps no shapes while shapes are off", async function () {
    const session = await openEngine();
    await setControls(session, { shapes: false });
    await session.evaluate(function () { trigger(); trigger(); });
    await session.run(50);
    const frames = await takeFrames(session);
    assert.ok(frames.every(function (f) { return f.shapes.every(function (x) { return x === 0; }); }));
    assert.equal(await session.evaluate(function () { return particles.length; }), 0);
    await session.close();
  });
});

describe("strobe", function () {
  const loud = hostObject({ playing: true, sub: amplitude(-20) });

  async function armedStrobe() {
    const session = await openEngine();
    // Random decisions at 0: a burst whenever a decision falls due.
    await session.evaluate(function () { Math.random = function () { return 0; }; });
    await changeControl(session, "strobe", true);
    return session;
  }

  it("flashes at 12 Hz for half a second on loud bass once armed", async function () {
    const session = await armedStrobe();
    await runWithHost(session, 1100, loud);
    const lights = (await takeFrames(session)).map(function (f) { return f.light; });
    const first = lights.indexOf(1);
    assert.ok(first >= 0);
    // Frames every 16 ms: on while the fraction of 12 · age is below 0.45.
    assert.deepEqual(lights.slice(first, first + 9), [1, 1, 1, 0, 0, 0, 1, 1, 0]);
    assert.ok(lights.slice(first + 32, first + 32 + 80).every(function (x) { return x === 0; }), "at least 1.8 s without a burst");
    await session.close();
  });

  const stops = [
    ["Escape", async function (session) { await session.page.keyboard.press("Escape"); }],
    ["the strobe switched off", async function (session) { await changeControl(session, "strobe", false); }],
    ["the processor switching it off", async function (session) {
      await session.emit("host", Object.assign({}, loud, { parameters: { strobe: false } }));
    }],
    ["a lost graphics context", async function (session) {
      await session.evaluate(function () { document.getElementById("gl").dispatchEvent(new Event("webglcontextlost", { cancelable: true })); });
    }]
  ];
  for (const [name, stop] of stops) {
    it("stops at once on " + name, async function () {
      const session = await armedStrobe();
      await runWithHost(session, 400, loud);
      const lights = (await takeFrames(session)).map(function (f) { return f.light; });
      assert.ok(lights.includes(1));
      await stop(session);
      await runWithHost(session, 300, loud);
      const after = (await takeFrames(session)).map(function (f) { return f.light; });
      assert.ok(after.every(function (x) { return x === 0; }), name + ": " + after.join(""));
      await session.close();
    });
  }

  it("stops when the host events stop", async function () {
    const session = await armedStrobe();
    await runWithHost(session, 400, loud);
    await takeFrames(session);
    await session.run(1200);
    const lights = (await takeFrames(session)).map(function (f) { return f.light; });
    assert.ok(lights.slice(-30).every(function (x) { return x === 0; }));
    await session.close();
  });

  it("never flashes while the transport is stopped", async function () {
    const session = await armedStrobe();
    await runWithHost(session, 600, hostObject({ playing: false, sub: amplitude(-20) }));
    const lights = (await takeFrames(session)).map(function (f) { return f.light; });
    assert.ok(lights.every(function (x) { return x === 0; }));
    await session.close();
  });
});

describe("frame state", function () {
  it("carries the 140 effect controls, clocks and kick times in the effect record", async function () {
    const session = await openEngine();
    await setControls(session, { txBlend: "overlay", s3On: true, atHue: 0.7, s3L2Src: "p3", txSpeed: 2 });
    await session.run(500);
    await session.evaluate(function () { trigger(); });
    const record = await session.evaluate(function () { return fxBuild(); });
    assert.equal(Object.keys(record).length, 15 + 140);
    assert.deepEqual([record.txBlend, record.s3On, record.atHue, record.s3L2Src, record.s3Mark, record.kn], [3, 1, 0.7, 7, 0, 1]);
    assert.deepEqual([record.k1, record.k2, record.k3], [-99, -99, -99]);
    close(record.k0, record.now);
    close(record.txT, 2 * record.now, 1e-9, "text clock at twice the page clock");
    await session.close();
  });

  it("reads the logo colour setting as three channels, white when it is not a colour", async function () {
    const session = await openEngine();
    const channels = await session.evaluate(function () {
      const out = [];
      for (const value of ["#FF8000", "#00ff7f", "red"]) {
        $("logoColor").value = value;
        // A colour input refuses text that is no colour; force the value the way stored settings may carry it.
        if (value === "red") Object.defineProperty($("logoColor"), "value", { value: "red", configurable: true });
        out.push(logoColorChannels().map(function (x) { return Math.round(x * 1000) / 1000; }));
      }
      return out;
    });
    assert.deepEqual(channels, [[1, 0.502, 0], [0, 1, 0.498], [1, 1, 1]]);
    await session.close();
  });
});
