// The sidebar's controls: one control per catalogue parameter with the
// catalogue's range, step, default and options, the page-only settings, the
// controls that are no settings, captions, buttons and panels.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage, readCatalogue } = require("./support/harness");

// Where the page's controls depart from the catalogue on purpose.
const NUMBER_INPUTS = {
  bpm: { min: "30", max: "300", step: null },
  beatOffset: { min: null, max: null, step: "0.25" }
};
const STEP_OVERRIDES = { s3EyeX: "0.005", s3EyeY: "0.005", s3EyeZ: "0.005" };
const OPTION_OVERRIDES = {
  cloudMode: [["storm", "Storm tunnel (dark cloud with lightning)"], ["billow", "Billowing cloud"], ["discs", "Shock discs"], ["eclipse", "Eclipse / black hole"]],
  logoVertical: [["top", "Top"], ["center", "Center"], ["bottom", "Bottom"]],
  logoColorMode: [["original", "Original"], ["white", "White"], ["black", "Black"], ["color", "Custom color"], ["invert", "Invert"], ["chrome", "Chrome"], ["chrometint", "Chrome (custom color)"]],
  logoMode: [["flat", "None (flat)"], ["dust", "Dust on the beat"], ["shatter", "Shards on the beat"]],
  sliceDirection: [["0", "Horizontal"], ["1", "Vertikal"], ["2", "Zufällig"]],
  bpmSource: [["daw", "DAW"], ["manual", "Manuell"]],
  style: [["mixed", "Gemischt"], ["smooth", "Smooth"], ["psy", "Psychedelisch"]],
  grid: [["1", "Ganze Beats"], [".5", "Halbe Beats"], [".25", "Viertel-Beats"], ["0", "Frei"]]
};

const PAGE_SETTINGS = [
  // id, where, tag/type, value, options [value, text]
  ["format", "HEADER", "select-one", "1280,720", [["1280,720", "16:9 · landscape"], ["720,1280", "9:16 · portrait"], ["1080,1080", "1:1 · square"]]],
  ["exportRes", "HEADER", "select-one", "1080", [["720", "720p (HD)"], ["1080", "1080p (Full HD)"]]],
  ["syncMs", "HEADER", "number", "0", null],
  ["sceneBg", "ASIDE", "hidden", "", null],
  ["txtText", "ASIDE", "text", "KORVANEL", null],
  ["txtBig", "ASIDE", "text", "", null],
  ["lampData", "ASIDE", "hidden", "[]", null],
  ["logoColor", "ASIDE", "color", "#ffffff", null],
  ["granuleQuality", "ASIDE", "select-one", "64", [["48", "Draft"], ["64", "Balanced"], ["96", "High"], ["128", "Ultra"]]],
  ["language", "ASIDE", "select-one", "en", [["en", "English"], ["de", "German"]]],
  ["recordFps", "ASIDE", "select-one", "60", [["60", "60 fps (default)"], ["30", "30 fps"]]]
];

const PANELS = ["Scenes", "Smoke / water", "Spectrum bars", "3D object", "Lasers", "Volume clouds", "Atmosphere", "Lens",
  "Fire & sparks", "Water", "Dust mass", "Text wall", "3D scene", "Scene lights", "3D glasses effect", "Filter", "Bild & Logo",
  "Kamera", "Liquid · Slices · Swirl", "Höhen-Wobble", "BPM-Autopilot", "Autopilot scenes", "Kick-FX & Formen", "Kick effects",
  "3D effects", "Mirror & magnetic cloud", "Kick detection", "Options"];

function numberText(value) {
  return String(value);
}

let browser;
let session;
let controls;
before(async function () {
  browser = await launch();
  session = await openPage(browser);
  controls = await session.evaluate(function () {
    const described = {};
    for (const element of document.querySelectorAll("input, select")) {
      if (!element.id) continue;
      const label = element.closest("label");
      const caption = label ? Array.from(label.childNodes).filter(function (n) { return n.nodeType === 3; }).map(function (n) { return n.textContent; }).join("").trim() : null;
      described[element.id] = {
        count: document.querySelectorAll("[id=\"" + element.id + "\"]").length,
        where: element.closest("header") ? "HEADER" : element.closest("aside") ? "ASIDE" : "OTHER",
        type: element.type,
        min: element.getAttribute("min"),
        max: element.getAttribute("max"),
        step: element.getAttribute("step"),
        value: element.value,
        checked: element.checked,
        setting: element.hasAttribute("data-setting"),
        title: element.title,
        caption: caption,
        labelClass: label ? label.className : null,
        options: element.tagName === "SELECT" ? Array.from(element.options).map(function (o) { return [o.value, o.textContent]; }) : null
      };
    }
    return described;
  });
  // Captions and option texts as the markup writes them; the live page shows
  // them in the chosen language.
  const written = await session.authored(function (doc) {
    const texts = {};
    for (const element of doc.querySelectorAll("input, select")) {
      if (!element.id) continue;
      const label = element.closest("label");
      texts[element.id] = {
        caption: label ? Array.from(label.childNodes).filter(function (n) { return n.nodeType === 3; }).map(function (n) { return n.textContent; }).join("").trim() : null,
        options: element.tagName === "SELECT" ? Array.from(element.options).map(function (o) { return [o.value, o.textContent]; }) : null
      };
    }
    return texts;
  });
  for (const id of Object.keys(written)) Object.assign(controls[id], written[id]);
});
after(async function () {
  await session.close();
  await browser.close();
});

describe("parameter controls", function () {
  it("give every catalogue parameter exactly one control with the catalogue's kind, range, step and default", function () {
    const problems = [];
    for (const row of readCatalogue()) {
      const c = controls[row.id];
      if (!c) { problems.push(row.id + ": no control"); continue; }
      const expect = { count: 1, where: "ASIDE", setting: true, title: "VST3 automation: " + row.name };
      if (row.kind === "float") {
        const number = NUMBER_INPUTS[row.id];
        Object.assign(expect, {
          type: number ? "number" : "range",
          min: number ? number.min : numberText(row.min),
          max: number ? number.max : numberText(row.max),
          step: number ? number.step : STEP_OVERRIDES[row.id] || numberText(row.step),
          value: numberText(row.default)
        });
      } else if (row.kind === "bool") {
        Object.assign(expect, { type: "checkbox", checked: row.default, labelClass: "check" });
      } else {
        const options = OPTION_OVERRIDES[row.id] || row.choices;
        Object.assign(expect, { type: "select-one", value: row.default, options: options });
      }
      for (const key of Object.keys(expect)) {
        if (JSON.stringify(c[key]) !== JSON.stringify(expect[key])) {
          problems.push(row.id + "." + key + ": " + JSON.stringify(c[key]) + " instead of " + JSON.stringify(expect[key]));
        }
      }
    }
    assert.deepEqual(problems, []);
  });

  it("are described by the page-wide PARAM_SPECS, one entry per catalogue row", async function () {
    const specs = await session.evaluate(function () {
      return typeof PARAM_SPECS === "undefined" ? null : { frozen: Object.isFrozen(PARAM_SPECS), list: PARAM_SPECS };
    });
    assert.ok(specs, "PARAM_SPECS is reachable from outside the start-up block");
    assert.equal(specs.frozen, true);
    const expected = readCatalogue().map(function (row) {
      const spec = { id: row.id, name: row.name, type: row.kind };
      if (row.kind === "float") Object.assign(spec, { lo: row.min, hi: row.max, step: row.step, default: row.default });
      else if (row.kind === "bool") spec.default = row.default;
      else Object.assign(spec, { values: row.choices.map(function (c) { return c[0]; }), labels: row.choices.map(function (c) { return c[1]; }), default: row.default });
      return spec;
    });
    assert.deepEqual(specs.list, expected);
  });

  it("shows captions in the language the markup is written in", function () {
    const captions = {
      bgFxOn: "Background effects on", smokeAmount: "Smoke amount", cloudMode: "Type", fiOn: "Fire & sparks on",
      s3Yaw: "Model rotation (°)", s3EyeX: "Eye spacing (if not found in the model)", drift: "Ständige Bewegung",
      kickZoom: "Kick-Zoom", subGate: "Subbass-Schwelle (dB)", highRGB: "RGB-Split", bpm: "Manuelle BPM",
      beatOffset: "Beat-Versatz (Beats)", strobe: "Schnelles weißes Strobo (12 Hz)", kickGate: "Threshold (filtered RMS dBFS)",
      image: "Hintergrundbild / Video / GIF", logo: "Video logo (optional)", logoColor: "Custom color",
      txtBig: "Big word (optional, | = line break)", factoryPreset: "Factory presets", language: "Language",
      recordFps: "Video frame rate", format: "Videoformat", exportRes: "Resolution", syncMs: "Audio-Versatz (ms)", bpmQuick: "BPM"
    };
    const shown = {};
    for (const id of Object.keys(captions)) shown[id] = controls[id].caption;
    assert.deepEqual(shown, captions);
  });
});

describe("page settings", function () {
  it("mark 327 controls: the 316 parameters and 11 page settings, 324 of them in the sidebar", async function () {
    const counts = await session.evaluate(function () {
      return [document.querySelectorAll("[data-setting]").length, document.querySelectorAll("aside [data-setting]").length,
        Array.from(document.querySelectorAll("header [data-setting]")).map(function (e) { return e.id; })];
    });
    assert.deepEqual(counts, [327, 324, ["format", "exportRes", "syncMs"]]);
  });

  it("have their stated kind, place, default and options", function () {
    for (const [id, where, type, value, options] of PAGE_SETTINGS) {
      const c = controls[id];
      assert.deepEqual([c.count, c.where, c.type, c.value, c.setting, c.options], [1, where, type, value, true, options], id);
    }
    assert.deepEqual([controls.syncMs.min, controls.syncMs.max, controls.syncMs.step], ["-2000", "2000", "10"]);
  });

  it("leave out the controls that hold no setting", function () {
    const expected = {
      audioSeek: ["range", "0", "1000", null, "0"], bpmQuick: ["number", "30", "300", "0.01", "120"],
      factoryPreset: ["select-one", null, null, null, "0"], modelFile: ["file", null, null, null, ""],
      image: ["file", null, null, null, ""], logo: ["file", null, null, null, ""]
    };
    for (const id of Object.keys(expected)) {
      const c = controls[id];
      assert.deepEqual([c.setting, c.type, c.min, c.max, c.step, c.value], [false].concat(expected[id]), id);
    }
  });
});

describe("panels", function () {
  it("are the 28 titled panels in order, with one nested parts section", async function () {
    const titles = await session.authored(function (doc) {
      return Array.from(doc.querySelectorAll("aside > details > summary")).map(function (s) { return s.textContent; });
    });
    assert.deepEqual(titles, PANELS);
    const nested = await session.authored(function (doc) {
      return Array.from(doc.querySelectorAll("details details")).map(function (d) { return [d.id, d.querySelector("summary").textContent]; });
    });
    assert.deepEqual(nested, [["modelPartsBox", "Model parts found (select what moves)"]]);
  });

  it("carry the buttons other parts of the page handle, with their texts", async function () {
    const buttons = {
      audioOpen: "Open audio file …", audioPlay: "▶", applyFactory: "Apply", savePreset: "Save", loadPreset: "Load",
      resetAll: "Reset to defaults", chooseModel: "Choose 3D model (.glb .gltf .obj .stl .ply)…", clearModel: "Remove model",
      lampPlace: "Place lamps by clicking", lampFind: "Find lights automatically", lampClear: "Clear lamps",
      clearLogo: "Remove video logo", chooseBg: "Choose background file…", chooseLogo: "Choose logo file…",
      logoTest: "Test beat burst", newPlan: "Neue Zufallsfolge", previewAuto: "Autopilot-Szene testen",
      previewKick: "Kick-FX testen", kickAdvancedToggle: "Advanced settings", resetKickSettings: "Reset detection settings",
      resetKickCounter: "Reset counter", checkVersion: "Check for new version"
    };
    const shown = await session.authored(function (doc, ids) {
      const result = {};
      for (const id of ids) {
        const b = doc.getElementById(id);
        result[id] = b && b.tagName === "BUTTON" && b.closest("aside") ? b.textContent : null;
      }
      return result;
    }, Object.keys(buttons));
    assert.deepEqual(shown, buttons);
  });

  it("hold the other elements and texts that later parts of the page fill", async function () {
    const found = await session.authored(function (doc) {
      const text = function (id) { const e = doc.getElementById(id); return e ? e.textContent : null; };
      return {
        texts: ["audioName", "audioTime", "modelInfo", "modelParts", "kickMonitor", "versionInfo", "sceneHint"].map(text),
        empty: ["sceneGrid", "partSel", "kickLed"].map(text),
        warning: Array.from(doc.querySelectorAll(".inside p.warning")).map(function (p) { return p.textContent; }),
        presets: Array.from(doc.getElementById("factoryPreset").options).map(function (o) { return o.value + " " + o.textContent; }),
        accept: ["image", "logo", "modelFile"].map(function (id) { return doc.getElementById(id).accept; }),
        kickAdvanced: Array.from(doc.querySelectorAll("#kickAdvanced input")).map(function (e) { return e.id; }),
        txtLimits: [doc.getElementById("txtText").maxLength, doc.getElementById("txtBig").maxLength]
      };
    });
    assert.deepEqual(found.texts, ["No file loaded", "0:00 / 0:00", "No model loaded.", "–", "Waiting for native detector",
      "Installed version: 1.0.0",
      "Pick a background scene. Use a black scene and the logo effects to put a logo on stage. The preset “Clean - no effects” starts from zero."]);
    assert.deepEqual(found.empty, ["", "", ""]);
    assert.deepEqual(found.warning, ["Kann epileptische Anfälle auslösen — auch im exportierten Video. Standardmäßig aus. Escape = aus."]);
    assert.equal(found.presets.length, 22);
    assert.deepEqual([found.presets[0], found.presets[8], found.presets[21]], ["0 Gentle Drift", "8 Clean - no effects", "21 Skull Hall"]);
    assert.deepEqual(found.accept, ["image/png,image/jpeg,image/webp,image/gif,video/mp4,video/webm,video/x-matroska,.mkv,video/quicktime",
      "image/png,image/jpeg,image/webp", ".glb,.gltf,.obj,.stl,.ply"]);
    assert.deepEqual(found.kickAdvanced, ["kickLowHz", "kickHighHz", "kickAttackMs", "kickReleaseMs", "kickTransient"]);
    assert.deepEqual(found.txtLimits, [80, 40]);
  });
});
