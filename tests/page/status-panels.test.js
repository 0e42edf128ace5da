// Status panels: the standalone player box following the `host` object and
// sending its commands, the quick tempo field, the kick light and monitor,
// the version panel, the frame-rate meter, and the one handler per button.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage, defaultParameters } = require("./support/harness");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

// A host object as the editor sends it, with `fields` changed.
function hostObject(fields) {
  return Object.assign({
    playing: false, bpm: 120, bpmKnown: false, ppq: 0, ppqKnown: false, seconds: 0, standalone: false,
    version: "1.0.0", versionStatus: 0, versionLatest: "", kickSerial: 0, kickEpoch: 0, kickLevelDb: -120, kickContrast: 0,
    kickActivity: 0, parameters: defaultParameters(), sub: 0, kick: 0, high: 0, spectrum: new Array(48).fill(0),
    exportBusy: false, exportMessage: "", ffmpeg: true
  }, fields);
}

function player(fields) {
  return hostObject(Object.assign({ standalone: true, audioLength: 0, audioPos: 0, audioPlaying: false, audioName: "", audioError: "" }, fields));
}

// Opens the panel holding an element, so that it can be clicked.
async function openPanelOf(session, id) {
  await session.evaluate(function (elementId) { document.getElementById(elementId).closest("details").open = true; }, id);
}

// Reads after a later task than the change, so the translation layer has seen it.
async function read(session, fn, arg) {
  return session.evaluate(fn, arg);
}

describe("player box", function () {
  // [case, host fields, [hidden, name, play disabled, play text, slider, time]]
  const cases = [
    ["the plug-in", { standalone: false }, [true, "No file loaded", true, "▶", "0", "0:00 / 0:00"]],
    ["no file", {}, [false, "No file loaded", true, "▶", "0", "0:00 / 0:00"]],
    ["playing a file", { audioName: "Track 1.wav", audioLength: 200, audioPos: 75.9, audioPlaying: true },
      [false, "Track 1.wav", false, "⏸", "380", "1:15 / 3:20"]],
    ["at the end", { audioName: "a.flac", audioLength: 61, audioPos: 70 }, [false, "a.flac", false, "▶", "1000", "1:10 / 1:01"]],
    ["without a position", { audioName: "a.flac", audioLength: 3600, audioPos: null }, [false, "a.flac", false, "▶", "0", "0:00 / 60:00"]]
  ];
  for (const [name, fields, expected] of cases) {
    it("shows " + name, async function () {
      const session = await openPage(browser);
      await session.emit("host", player(fields));
      const shown = await read(session, function () {
        const $$ = function (id) { return document.getElementById(id); };
        return [$$("playerBox").hidden, $$("audioName").textContent, $$("audioPlay").disabled, $$("audioPlay").textContent,
          $$("audioSeek").value, $$("audioTime").textContent];
      });
      await session.close();
      assert.deepEqual(shown, expected);
    });
  }

  it("takes over the tempo source in the standalone program only", async function () {
    const session = await openPage(browser);
    await session.emit("host", hostObject({ standalone: false }));
    const plugIn = await read(session, function () { return [$("bpmSource").value, $("bpmSource").disabled]; });
    await session.clearCommands();
    await session.emit("host", player({}));
    const standalone = await read(session, function () { return [$("bpmSource").value, $("bpmSource").disabled]; });
    const sent = await session.commands("parameterSet");
    await session.close();
    assert.deepEqual(plugIn, ["daw", false]);
    assert.deepEqual(standalone, ["manual", true]);
    assert.deepEqual(sent.map(function (c) { return [c.id, c.value]; }), [["bpmSource", "manual"]]);
  });

  it("shows the user's file name as it is, in either language", async function () {
    const session = await openPage(browser);
    await session.emit("host", player({ audioName: "Kamera", audioLength: 10 }));
    const english = await read(session, function () { return $("audioName").textContent; });
    await session.evaluate(function () {
      $("language").value = "de";
      $("language").dispatchEvent(new Event("change"));
    });
    await session.emit("host", player({}));
    const german = await read(session, function () { return $("audioName").textContent; });
    await session.close();
    assert.equal(english, "Kamera");
    assert.equal(german, "Keine Datei geladen");
  });

  it("says where to choose an audio output while none runs, in either language", async function () {
    const shown = function () { return [$("audioOutput").hidden, $("audioOutput").textContent, $("audioPlay").textContent]; };
    const results = {};
    for (const language of ["en", "de"]) {
      const session = await openPage(browser, { language: language });
      results[language] = [];
      for (const output of [false, true, undefined]) {
        await session.emit("host", player({ audioName: "a.wav", audioLength: 10, audioOutput: output }));
        results[language].push(await read(session, shown));
      }
      await session.close();
    }
    const english = "No audio output is running – choose one in Options → Audio/MIDI Settings.";
    assert.deepEqual(results.en, [[false, english, "▶"], [true, english, "▶"], [true, english, "▶"]]);
    assert.deepEqual(results.de[0], [false, "Keine Audioausgabe aktiv – wähle eine unter Options → Audio/MIDI Settings.", "▶"]);
    assert.deepEqual(results.de.slice(1).map(function (r) { return r[0]; }), [true, true]);
  });

  it("shows a player error once, and again only when it changes", async function () {
    const session = await openPage(browser);
    const statusAfter = async function (error) {
      await session.emit("host", player({ audioError: error }));
      return read(session, function () { return $("status").textContent; });
    };
    const seen = [];
    seen.push(await statusAfter("This file could not be opened (MP3, WAV, FLAC, OGG and M4A are supported)."));
    await session.evaluate(function () { notice("Preset saved"); });
    seen.push(await statusAfter("This file could not be opened (MP3, WAV, FLAC, OGG and M4A are supported)."));
    seen.push(await statusAfter(""));
    seen.push(await statusAfter("This file could not be opened (MP3, WAV, FLAC, OGG and M4A are supported)."));
    seen.push(await statusAfter("Another error"));
    await session.close();
    assert.deepEqual(seen, [
      "This file could not be opened (MP3, WAV, FLAC, OGG and M4A are supported).",
      "Preset saved", "Preset saved", "Preset saved", "Another error"]);
  });

  it("sends open, play and seek, holds the slider while it is dragged and ignores open during an export", async function () {
    const session = await openPage(browser);
    await session.emit("host", player({ audioName: "a.wav", audioLength: 100, audioPos: 10, audioPlaying: true }));
    await session.clearCommands();
    await session.page.click("#audioOpen");
    await session.page.click("#audioPlay");
    await session.evaluate(function () {
      const seek = $("audioSeek");
      seek.value = "750";
      seek.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await session.emit("host", player({ audioName: "a.wav", audioLength: 100, audioPos: 20, audioPlaying: true }));
    const whileDragged = await read(session, function () { return $("audioSeek").value; });
    await session.evaluate(function () { $("audioSeek").dispatchEvent(new Event("change", { bubbles: true })); });
    await session.emit("host", player({ audioName: "a.wav", audioLength: 100, audioPos: 30, audioPlaying: true }));
    const released = await read(session, function () { return $("audioSeek").value; });
    await session.evaluate(function () { recording = true; });
    await session.page.click("#audioOpen");
    const sent = await session.commands();
    await session.close();
    assert.equal(whileDragged, "750");
    assert.equal(released, "300");
    assert.deepEqual(sent.filter(function (c) { return c.type !== "parameterSet" && c.type !== "state"; }),
      [{ type: "loadAudio" }, { type: "audioToggle" }, { type: "audioSeek", fraction: 0.75 }]);
  });
});

describe("quick tempo field", function () {
  // [typed, tempo control afterwards, field afterwards, parameterSet value or null]
  const cases = [
    ["128.5", "128.5", "128.5", 128.5],
    ["500", "300", "300", 300],
    ["12", "30", "30", 30],
    ["-90", "30", "30", 30],
    ["0", "30", "30", 30],
    ["1e2", "100", "100", 100],
    ["abc", "120", "120", null],
    ["", "120", "120", null]
  ];
  it("clamps numbers to the tempo parameter's range and ignores anything else", async function () {
    const session = await openPage(browser);
    const results = [];
    for (const [typed] of cases) {
      await session.evaluate(function () { $("bpm").value = "120"; });
      await session.clearCommands();
      const after = await session.evaluate(function (text) {
        const quick = $("bpmQuick");
        quick.value = text;
        quick.dispatchEvent(new Event("change", { bubbles: true }));
        return [$("bpm").value, quick.value];
      }, typed);
      const sent = (await session.commands("parameterSet")).filter(function (c) { return c.id === "bpm"; });
      results.push([after[0], after[1], sent.length ? sent[0].value : null]);
    }
    await session.close();
    assert.deepEqual(results, cases.map(function (c) { return [c[1], c[2], c[3]]; }));
  });

  it("follows the tempo control unless it has the keyboard focus", async function () {
    const session = await openPage(browser);
    await session.evaluate(function () { $("bpm").value = "99"; });
    await session.emit("host", player({ parameters: defaultParameters({ bpm: 99, bpmSource: "manual" }) }));
    const idle = await read(session, function () { return $("bpmQuick").value; });
    await session.page.focus("#bpmQuick");
    await session.evaluate(function () { $("bpm").value = "140"; });
    await session.emit("host", player({ parameters: defaultParameters({ bpm: 140, bpmSource: "manual" }) }));
    const focused = await read(session, function () { return $("bpmQuick").value; });
    await session.close();
    assert.equal(idle, "99");
    assert.equal(focused, "99");
  });
});

describe("kick panel", function () {
  it("lights for 110 ms after a kick reaction and shows the detector's figures", async function () {
    const session = await openPage(browser);
    const state = async function (fields, wait) {
      if (wait) await session.run(wait);
      await session.emit("host", hostObject(fields));
      return read(session, function () { return [$("kickLed").classList.contains("active"), $("kickMonitor").textContent, kickSeq]; });
    };
    const seen = [];
    seen.push(await state({ playing: true, kickSerial: 7, kickLevelDb: -120, kickContrast: 1.5 }));
    seen.push(await state({ playing: true, kickSerial: 9, kickLevelDb: -18.25, kickContrast: 2.346 }));
    seen.push(await state({ playing: true, kickSerial: 9, kickLevelDb: null, kickContrast: null }, 60));
    seen.push(await state({ playing: true, kickSerial: 9, kickLevelDb: -30, kickContrast: 1 }, 60));
    seen.push(await state({ playing: false, kickSerial: 12, kickLevelDb: -30, kickContrast: 1 }));
    seen.push(await state({ kickSerial: undefined }));
    await session.close();
    assert.deepEqual(seen, [
      [false, "Band: -120.0 dBFS · Contrast: 1.50× · Detected: 7", 0],
      [true, "Band: -18.3 dBFS · Contrast: 2.35× · Detected: 9", 1],
      [true, "Band: — dBFS · Contrast: —× · Detected: 9", 1],
      [false, "Band: -30.0 dBFS · Contrast: 1.00× · Detected: 9", 1],
      [false, "Band: -30.0 dBFS · Contrast: 1.00× · Detected: 12", 1],
      [false, "Native kick detector unavailable — rebuild and replace the VST3", 1]
    ]);
  });

  it("shows the monitor in German", async function () {
    const session = await openPage(browser, { language: "de" });
    await session.emit("host", hostObject({ kickSerial: 3, kickLevelDb: -20, kickContrast: 1.25 }));
    const shown = await read(session, function () { return $("kickMonitor").textContent; });
    await session.emit("host", hostObject({ kickSerial: "3" }));
    const unavailable = await read(session, function () { return $("kickMonitor").textContent; });
    await session.close();
    assert.equal(shown, "Band: -20.0 dBFS · Kontrast: 1.25× · Erkannt: 3");
    assert.equal(unavailable, "Nativer Kick-Detektor nicht verfügbar — VST3 neu bauen und ersetzen");
  });

  it("toggles the advanced settings and sends the resets, which lock during a recording", async function () {
    const session = await openPage(browser);
    await openPanelOf(session, "kickAdvancedToggle");
    await session.clearCommands();
    const toggles = [];
    for (let i = 0; i < 2; i++) {
      await session.page.click("#kickAdvancedToggle");
      toggles.push(await read(session, function () { return [$("kickAdvanced").hidden, $("kickAdvancedToggle").textContent]; }));
    }
    await session.evaluate(function () { uiPending.set("kickGate", performance.now()); uiGestures.add("kickGate"); });
    await session.page.click("#resetKickSettings");
    await session.page.click("#resetKickCounter");
    const afterReset = await session.evaluate(function () { return [uiPending.size, uiGestures.size]; });
    const locked = await session.evaluate(function () {
      lockRecording(true);
      const during = [$("resetKickSettings").disabled, $("resetKickCounter").disabled];
      lockRecording(false);
      return during.concat([$("resetKickSettings").disabled, $("resetKickCounter").disabled]);
    });
    const sent = await session.commands();
    await session.close();
    assert.deepEqual(toggles, [[false, "Hide advanced settings"], [true, "Advanced settings"]]);
    assert.deepEqual(afterReset, [0, 0]);
    assert.deepEqual(locked, [true, true, false, false]);
    assert.deepEqual(sent.map(function (c) { return c.type; }), ["parameterGesture", "resetKickSettings", "resetKickCounter"]);
  });
});

describe("version panel", function () {
  // [versionStatus, versionLatest, text, class, button disabled]
  const cases = [
    [1, "", "Installed version: 1.0.0 · Checking ...", "versionInfo", true],
    [2, "1.0.10", "New version available: v1.0.10 (installed v1.0.0)", "versionInfo new", false],
    [2, "1.0", "You have the latest version (v1.0.0)", "versionInfo ok", false],
    [2, "", "You have the latest version (v1.0.0)", "versionInfo ok", false],
    [2, "0.9.9", "You have the latest version (v1.0.0)", "versionInfo ok", false],
    [2, "1.x.1", "New version available: v1.x.1 (installed v1.0.0)", "versionInfo new", false],
    [3, "", "Installed version: 1.0.0 · Could not check for updates.", "versionInfo", false],
    [0, "", "Installed version: 1.0.0", "versionInfo", false]
  ];

  it("shows the installed version alone until the user asks, then the result of the check", async function () {
    const session = await openPage(browser);
    const panel = function () { return [$("versionInfo").textContent, $("versionInfo").className, $("checkVersion").disabled]; };
    await session.emit("host", hostObject({ versionStatus: 1 }));
    const beforeAsking = await read(session, panel);
    await session.emit("host", hostObject({ versionStatus: 2, versionLatest: "9.0.0" }));
    const unasked = await read(session, panel);
    await openPanelOf(session, "checkVersion");
    await session.clearCommands();
    await session.page.click("#checkVersion");
    const atOnce = await read(session, panel);
    const sent = await session.commands();
    const results = [];
    for (const [status, latest] of cases) {
      await session.emit("host", hostObject({ versionStatus: status, versionLatest: latest }));
      results.push(await read(session, panel));
    }
    const header = await read(session, function () { return $("appVer").textContent; });
    await session.close();
    assert.deepEqual(beforeAsking, ["Installed version: 1.0.0", "versionInfo", true]);
    assert.deepEqual(unasked, ["Installed version: 1.0.0", "versionInfo", false]);
    assert.deepEqual(atOnce, ["Installed version: 1.0.0 · Checking ...", "versionInfo", true]);
    assert.deepEqual(sent, [{ type: "checkVersion" }]);
    assert.deepEqual(results, cases.map(function (c) { return c.slice(2); }));
    assert.equal(header, "v1.0");
  });

  it("shows the result in German", async function () {
    const session = await openPage(browser, { language: "de" });
    await openPanelOf(session, "checkVersion");
    await session.page.click("#checkVersion");
    await session.emit("host", hostObject({ versionStatus: 2, versionLatest: "1.1" }));
    const shown = await read(session, function () { return $("versionInfo").textContent; });
    await session.close();
    assert.equal(shown, "Neue Version verfügbar: v1.1 (installiert v1.0.0)");
  });
});

describe("frame-rate meter", function () {
  it("shows the frames of each second and the video's frame rate, in the chosen language", async function () {
    const session = await openPage(browser);
    await session.run(1100);
    const first = await read(session, function () { return $("fpsStats").textContent; });
    await session.evaluate(function () {
      $("recordFps").value = "30";
      $("language").value = "de";
      $("language").dispatchEvent(new Event("change"));
    });
    await session.run(1100);
    const second = await read(session, function () { return $("fpsStats").textContent; });
    await session.close();
    assert.match(first, /^Preview: [1-9]\d* fps · Video: 60 fps$/);
    assert.match(second, /^Vorschau: [1-9]\d* fps · Video: 30 fps$/);
  });
});

describe("buttons", function () {
  it("start up with one handler each: Stop stops the recording once and the beat test only bursts the logo", async function () {
    const session = await openPage(browser);
    const result = await session.evaluate(function () {
      recording = true;
      lockRecording(true);
      $("stop").click();
      const stops = stopping ? 1 : 0;
      finishUi("");
      const before = [kickSeq, fxKN];
      kickEnv = 0;
      dustEnv = 0;
      objEnv = 0;
      $("logoTest").click();
      return [stops, kickEnv, dustEnv, objEnv, kickSeq - before[0], fxKN - before[1], $("status").textContent.startsWith("Korvanel startup error")];
    });
    const stopCaptures = (await session.commands("stopCapture")).length;
    await session.close();
    assert.deepEqual(result, [1, 1, 1, 1, 0, 0, false]);
    assert.equal(stopCaptures, 1);
  });
});
