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

// The engine writes its status texts in German: the page is opened in German
// so that they read as written.
async function openEngine() {
  const session = await openPage(browser, { language: "de" });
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

  it("runs the scene beat clock at the host tempo, else at the manual one, and the particle beat on the page clock without a tempo", async function () {
    const session = await openEngine();
    // Each row: bpmSource, manual bpm, host fields; the scene beat clock's rate
    // in beats per second and whether the particle beat follows the song (else
    // it is twice the page clock).
    const cases = [
      ["daw", 90, { bpm: 128, bpmKnown: true }, 128 / 60, true],
      ["daw", 90, { bpm: 128, bpmKnown: false }, 90 / 60, false],
      ["daw", 90, { bpm: 128, bpmKnown: true, standalone: true }, 90 / 60, true],
      ["manual", 0, { bpm: 128, bpmKnown: true }, 120 / 60, true]
    ];
    const seen = await session.evaluate(function (rows) {
      let ms = 100000;
      return rows.map(function ([source, bpm, fields]) {
        $("bpmSource").value = source;
        $("bpm").value = String(bpm);
        host = Object.assign({ playing: true, ppq: 40, ppqKnown: true, seconds: 20 }, fields);
        lastFrame = ms;
        hostReceived = ms;
        const before = fxClk.sb;
        frame(ms += 20);
        return [(fxClk.sb - before) / 0.02, liveBeat, clock * 2];
      });
    }, cases.map(function (row) { return row.slice(0, 3); }));
    cases.forEach(function ([source, bpm, fields, rate, follows], i) {
      const what = source + " " + bpm + " " + JSON.stringify(fields);
      close(seen[i][0], rate, 1e-9, what + " scene beat rate");
      if (follows) assert.ok(Math.abs(seen[i][1] - seen[i][2]) > 1, what + " particle beat follows the song");
      else close(seen[i][1], seen[i][2], 1e-9, what + " particle beat on the page clock");
    });
    await session.close();
  });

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
  it("steps every envelope, clock, spring and the camera by the documented rules and hands them to the background", async function () {
    const session = await openEngine();
    const controls = {
      liquidOn: true, base: 0.03, liquid: 0.7, blurOn: true, blur: 0.9, colorAmount: 0.8, slicesOn: true, slices: 0.6, sliceCount: 17,
      swirlOn: true, swirl: 1.3, swirlRadius: 0.7, highOn: true, highAmount: 1.4, rgbOn: true, highRGB: 0.9, mirrorOn: true, mirrorMode: "2",
      mirrorAmount: 0.6, shockOn: true, shockAmount: 1.2, glitchOn: true, glitchAmount: 0.7, smokeOn: true, smokeAmount: 0.5, smokeSpeed: 1.3,
      d3On: true, d3Mode: "tunnel", d3Amount: 0.7, d3Speed: 1.4, d3Size: 0.6, d3Stars: 0.8, driftOn: true, drift: 1.1, driftSpeed: 1.2,
      highSpeed: 1.5, logoLinger: 0.3, logoAutoSpin: true, logoAutoSpeed: 0.9, logoAutoAxis: "turn", objSpin: 0.6, subGate: -40, highGate: -50
    };
    await setControls(session, controls);
    const p = {
      subLevel: 0.3, highLevel: 0.4, highPhase: 628.2, phase: 5, fx: 0.7, sliceEnv: 0.5, swirlKick: 0.6, kickEnv: 0.8, dustEnv: 0.9,
      smokeTarget: 0.7, smokeLevel: 0.2, smokeClock: 3, objEnv: 0.5, objRotY: 1, objClock: 2, shockAge: 0.3, glitchEnv: 0.6, orbit: 1,
      zoomTarget: 0.1, zoomOffset: 0.02, zoomVel: 0.3, d3Angle: 1, d3V: 0.5, d3Target: 2.5, d3Tilt: 0.1, d3TV: -0.2, d3TTarget: 0.25,
      tunnelPos: 199.9, starPos: 10, cameraClock: 7, lastZoom: 1.2, lastPX: 0.01, lastPY: 0.02, lastAngle: 0.001, logoYAcc: 0.5, logoRotAcc: 0.25
    };
    const q = await session.evaluate(function (pre) {
      for (const name of Object.keys(pre)) window[name] = pre[name];
      host = { playing: true, bpm: 128, bpmKnown: true, sub: 0.05, high: 0.02 };
      hostReceived = 99950;
      lastFrame = 99970;
      frame(100000);
      const post = {};
      for (const name of Object.keys(pre)) post[name] = window[name];
      return post;
    }, p);
    const f = (await takeFrames(session)).pop();
    const c = controls;
    const dt = 0.03;
    const decay = function (tau) { return Math.exp(-dt / tau); };
    const step = function (x, target, tau) { return x + (target - x) * (1 - decay(tau)); };
    const expect = {};
    // Bass 13.98 dB over its gate, treble 16.02 dB over its gate: both levels rise.
    const n = (20 * Math.log10(0.05) - c.subGate) / 14;
    const hn = (20 * Math.log10(0.02) - c.highGate) / 24;
    const sub = step(p.subLevel, n * n * (3 - 2 * n), 0.14);
    const high = step(p.highLevel, Math.pow(hn, 0.8), 0.035);
    Object.assign(expect, {
      subLevel: sub, highLevel: high, highPhase: (p.highPhase + dt * (12 + 16 * high) * c.highSpeed) % (200 * Math.PI),
      phase: p.phase + dt * (0.21 + 1.5 * sub), fx: p.fx * decay(0.65), sliceEnv: p.sliceEnv * decay(0.32), swirlKick: p.swirlKick * decay(0.65),
      kickEnv: p.kickEnv * decay(0.24), dustEnv: p.dustEnv * decay(0.25 + 2.2 * c.logoLinger), logoYAcc: p.logoYAcc + c.logoAutoSpeed * 1.2 * dt,
      logoRotAcc: p.logoRotAcc, smokeTarget: p.smokeTarget * decay(2.6), objEnv: p.objEnv * decay(0.32), objClock: p.objClock + dt * (0.6 + 1.5 * sub),
      shockAge: p.shockAge + dt, glitchEnv: p.glitchEnv * decay(0.16), orbit: p.orbit + dt * (0.18 + 1.2 * sub)
    });
    expect.smokeLevel = step(p.smokeLevel, expect.smokeTarget, 1.2 / c.smokeSpeed);
    expect.smokeClock = p.smokeClock + dt * (0.18 + 0.5 * expect.smokeLevel) * c.smokeSpeed;
    expect.objRotY = p.objRotY + dt * (0.25 + 0.9 * c.objSpin) * (1 + 0.8 * expect.objEnv);
    // Springs in three sub-steps of 0.01 s, velocity first.
    const s = { zt: p.zoomTarget * decay(0.5), zo: p.zoomOffset, zv: p.zoomVel, a: p.d3Angle, av: p.d3V, t: p.d3Tilt, tv: p.d3TV };
    for (let i = 0; i < 3; i++) {
      s.zv += ((s.zt - s.zo) * 95 - s.zv * 17) * 0.01; s.zo += s.zv * 0.01;
      s.av += ((p.d3Target - s.a) * 70 - s.av * 11) * 0.01; s.a += s.av * 0.01;
      s.tv += ((p.d3TTarget - s.t) * 55 - s.tv * 9) * 0.01; s.t += s.tv * 0.01;
    }
    const travel = dt * (0.45 + 2.2 * sub + 1.6 * expect.kickEnv) * c.d3Speed;
    Object.assign(expect, { zoomTarget: s.zt, zoomOffset: s.zo, d3Angle: s.a, d3Tilt: s.t, tunnelPos: p.tunnelPos + travel - 200,
      starPos: p.starPos + travel, cameraClock: p.cameraClock + dt * c.driftSpeed });
    for (const name of Object.keys(expect)) close(q[name], expect[name], 1e-12, name);

    const t = expect.cameraClock;
    const px = (0.04 * Math.sin(0.31 * t) + 0.012 * Math.sin(0.11 * t)) * c.drift;
    const py = (0.026 * Math.cos(0.27 * t) + 0.008 * Math.cos(0.17 * t)) * c.drift;
    const angle = 0.018 * Math.sin(0.19 * t) * c.drift;
    const zoom = 1.16 + s.zo;
    const ts = t * c.d3Speed;
    const vals = {
      phase: expect.phase, base: c.base, sub: sub, liquid: c.liquid, cameraZoom: zoom, angle: angle, zoomVelocity: (zoom - p.lastZoom) / dt,
      angleVelocity: (angle - p.lastAngle) / dt, blur: c.blur, fx: expect.fx, colorAmount: c.colorAmount, sliceStrength: c.slices * expect.sliceEnv * 0.25,
      sliceCount: c.sliceCount, swirlStrength: c.swirl * (0.8 * sub + 0.7 * expect.swirlKick), swirlRadius: c.swirlRadius, high: high,
      highPhase: expect.highPhase, highAmount: c.highAmount, highRGB: c.highRGB, mirrorMode: 2, mirrorAmount: c.mirrorAmount,
      shockT: expect.shockAge / 0.9, shockAmt: c.shockAmount * (1 - expect.shockAge / 0.9), glitchEnv: expect.glitchEnv, glitchAmt: c.glitchAmount,
      d3Type: 2, d3Mix: c.d3Amount, d3Rx: 0.32 * Math.sin(0.37 * ts) + s.t, d3Ry: expect.tunnelPos, d3Rz: 0.25 * ts,
      d3Pulse: Math.max(0.9 * sub, 0.8 * expect.kickEnv), d3Size: c.d3Size, smokeAmt: c.smokeAmount * (0.18 + 0.82 * expect.smokeLevel),
      d3Stars: c.d3Stars, d3StarT: expect.starPos
    };
    // The shader receives single-precision floats.
    for (const name of Object.keys(vals)) close(f[name], vals[name], 1e-6 * Math.max(1, Math.abs(vals[name])), name);
    const pan = [px, py, (px - p.lastPX) / dt, (py - p.lastPY) / dt];
    f.pan.concat(f.panVelocity).forEach(function (value, i) { close(value, pan[i], 1e-6 * Math.max(1, Math.abs(pan[i])), "camera " + i); });
    await session.close();
  });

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
