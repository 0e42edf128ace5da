// The translation layer: every text pair in both directions, the language
// switch and its remembered choice, phrase replacement in the status
// displays (never inside the user's file names and paths), and the places
// the layer leaves alone.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const { PNG_1X1, openMediaPage } = require("./support/media");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

// Mutation observers deliver after the task that changed the page: each
// read happens in a later evaluate than the change it looks at.
async function setLanguage(session, lang) {
  await session.evaluate(function (value) {
    const select = document.getElementById("language");
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  }, lang);
}

async function show(session, id, text) {
  await session.evaluate(function (args) { setText(document.getElementById(args[0]), args[1]); }, [id, text]);
  return session.evaluate(function (elementId) { return document.getElementById(elementId).textContent; }, id);
}

// Every text node of the body outside scripts and styles, in document order.
function bodyTexts() {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const texts = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.parentElement.closest("script, style")) texts.push(node.data);
  }
  return texts;
}

describe("text pairs", function () {
  it("hold 694 pairs, 27 of them alike on both sides and 497 with a German text longer than 10 characters", async function () {
    const session = await openPage(browser);
    const counts = await session.evaluate(function () {
      return [TEXT_PAIRS.length, TEXT_PAIRS.filter(function (p) { return p[0] === p[1]; }).length,
        TEXT_PAIRS.filter(function (p) { return p[0].length > 10; }).length];
    });
    await session.close();
    assert.deepEqual(counts, [694, 27, 497]);
  });

  it("show every pair's German in English and every pair's English in German, the later pair deciding a shared text", async function () {
    const session = await openPage(browser);
    const result = await session.evaluate(function () {
      const probe = document.createElement("div");
      probe.id = "pairProbe";
      for (const pair of TEXT_PAIRS) {
        for (const side of pair) {
          const span = document.createElement("span");
          span.textContent = side;
          probe.appendChild(span);
        }
      }
      document.body.appendChild(probe);
      return TEXT_PAIRS;
    });
    const lastEnglish = new Map();
    const lastGerman = new Map();
    for (const [de, en] of result) {
      lastEnglish.set(de.trim(), en.trim());
      lastGerman.set(en.trim(), de.trim());
    }
    const read = function () {
      return Array.from(document.getElementById("pairProbe").children).map(function (s) { return s.textContent.trim(); });
    };
    const check = async function (lang) {
      await setLanguage(session, lang);
      const shown = await session.evaluate(read);
      const wrong = [];
      result.forEach(function ([de, en], i) {
        if (lang === "en" && shown[2 * i] !== lastEnglish.get(de.trim())) wrong.push([de, shown[2 * i]]);
        if (lang === "de" && shown[2 * i + 1] !== lastGerman.get(en.trim())) wrong.push([en, shown[2 * i + 1]]);
      });
      return wrong;
    };
    const english = await check("en");
    const german = await check("de");
    await session.close();
    assert.deepEqual(english, []);
    assert.deepEqual(german, []);
  });

  it("translate the telling captions as given", async function () {
    const session = await openPage(browser);
    const cases = [
      // [text as written, shown in English, shown in German]
      ["Ständige Bewegung", "Continuous movement", "Ständige Bewegung"],
      ["Lens flare", "Lens flare", "Lens-Flare"],
      ["Speed", "Speed", "Tempo"],
      ["Kick-Zoom", "Kick-Zoom", "Kick-Zoom"],
      ["Smooth", "Smooth", "Smooth"],
      ["  Kamera\n ", "  Camera\n ", "  Kamera\n "],
      ["The app logo is fixed in the header. Your optional video logo is separate and is only rendered in the video.",
        "A logo placeholder remains in the header. An imported logo also appears in the video.",
        "Das App-Logo steht fest im Kopfbereich. Dein optionales Video-Logo ist davon getrennt und erscheint nur im Video."],
      ["Zähler MANUELL", "Zähler MANUELL", "Zähler MANUELL"]
    ];
    await session.evaluate(function (texts) {
      const probe = document.createElement("div");
      probe.id = "captionProbe";
      for (const text of texts) {
        const label = document.createElement("label");
        label.textContent = text;
        probe.appendChild(label);
      }
      document.body.appendChild(probe);
    }, cases.map(function (c) { return c[0]; }));
    const shownIn = async function (lang) {
      await setLanguage(session, lang);
      return session.evaluate(function () {
        return Array.from(document.getElementById("captionProbe").children).map(function (l) { return l.textContent; });
      });
    };
    const english = await shownIn("en");
    const german = await shownIn("de");
    await session.close();
    assert.deepEqual(english, cases.map(function (c) { return c[1]; }));
    assert.deepEqual(german, cases.map(function (c) { return c[2]; }));
  });
});

describe("language switch", function () {
  it("starts in English, and switching back and forth gives back exactly the texts shown before", async function () {
    const session = await openPage(browser);
    await session.run(50);
    const english = await session.evaluate(bodyTexts);
    const startLang = await session.evaluate(function () { return document.documentElement.getAttribute("lang"); });
    await setLanguage(session, "de");
    const german = await session.evaluate(bodyTexts);
    await setLanguage(session, "en");
    const englishAgain = await session.evaluate(bodyTexts);
    await setLanguage(session, "de");
    const germanAgain = await session.evaluate(bodyTexts);
    await session.close();
    assert.equal(startLang, "en");
    assert.notDeepEqual(german, english);
    assert.deepEqual(englishAgain, english);
    assert.deepEqual(germanAgain, german);
  });

  it("leaves no German text of the table on the page in English, and no English one in German", async function () {
    const session = await openPage(browser);
    await session.run(50);
    const leftOver = async function (lang) {
      await setLanguage(session, lang);
      return session.evaluate(function (language) {
        // Texts that read the same in the other language are not left over.
        const other = new Set(TEXT_PAIRS.map(function (p) { return (language === "en" ? p[0] : p[1]).trim(); }));
        for (const p of TEXT_PAIRS) other.delete((language === "en" ? p[1] : p[0]).trim());
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        const found = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.parentElement.closest("script, style")) continue;
          if (other.has(node.data.trim())) found.push(node.parentElement.id || node.parentElement.tagName + ": " + node.data.trim());
        }
        return found;
      }, lang);
    };
    const inEnglish = await leftOver("en");
    const inGerman = await leftOver("de");
    await session.close();
    assert.deepEqual(inEnglish, []);
    assert.deepEqual(inGerman, []);
  });

  it("is remembered in local storage and comes back after a reload; unreadable storage starts in English", async function () {
    const session = await openPage(browser);
    await setLanguage(session, "de");
    const stored = await session.evaluate(function () { return localStorage.getItem("korvanelLanguage"); });
    await session.page.reload({ waitUntil: "load" });
    const afterReload = await session.evaluate(function () {
      return [document.documentElement.getAttribute("lang"), document.getElementById("language").value, document.getElementById("record").textContent];
    });
    await session.close();
    assert.equal(stored, "de");
    assert.deepEqual(afterReload, ["de", "de", "● Aufnahme"]);

    const broken = await openPage(browser, {
      init: function () {
        Storage.prototype.getItem = function () { throw new Error("storage denied"); };
        Storage.prototype.setItem = function () { throw new Error("storage denied"); };
      }
    });
    const brokenStart = await broken.evaluate(function () { return document.documentElement.getAttribute("lang"); });
    await setLanguage(broken, "de");
    const brokenState = await broken.evaluate(function () {
      return [document.documentElement.getAttribute("lang"), document.getElementById("record").textContent,
        document.getElementById("status").textContent.startsWith("Korvanel startup error")];
    });
    await broken.close();
    assert.equal(brokenStart, "en");
    assert.deepEqual(brokenState, ["de", "● Aufnahme", false]);
  });

  it("follows restored page settings that set German without a change event", async function () {
    const session = await openPage(browser);
    await session.emit("restore", { settings: { language: "de" }, planSeed: 7 });
    const shown = await session.evaluate(function () {
      return [document.documentElement.getAttribute("lang"), document.getElementById("stop").textContent];
    });
    // Page code setting the select directly: the next change of any text switches.
    await session.evaluate(function () { document.getElementById("language").value = "en"; });
    await show(session, "status", "Preset loaded");
    const after = await session.evaluate(function () {
      return [document.documentElement.getAttribute("lang"), document.getElementById("stop").textContent];
    });
    await session.close();
    assert.deepEqual(shown, ["de", "■ Stopp"]);
    assert.deepEqual(after, ["en", "■ Stop"]);
  });
});

describe("status texts", function () {
  // [element, text as written, shown in English, shown in German]
  const cases = [
    ["status", "Encoding video ... segment 12", "Encoding video ... segment 12", "Video wird codiert … Segment 12"],
    ["status", "Grafik-Kontext verloren. Plugin neu öffnen.", "Graphics context lost. Reopen the plugin.", "Grafik-Kontext verloren. Plugin neu öffnen."],
    ["status", "Saved: /home/me/Mirror fold/My Glitch blocks MANUAL take.mp4", "Saved: /home/me/Mirror fold/My Glitch blocks MANUAL take.mp4",
      "Gespeichert: /home/me/Mirror fold/My Glitch blocks MANUAL take.mp4"],
    ["status", "Gespeichert: /home/me/Spiegel-Faltung HÖHEN.mp4", "Saved: /home/me/Spiegel-Faltung HÖHEN.mp4",
      "Gespeichert: /home/me/Spiegel-Faltung HÖHEN.mp4"],
    ["status", "Recording discarded: audio/write dropout or no DAW audio. Temporary files: /tmp/Korvanel-Mirror fold",
      "Recording discarded: audio/write dropout or no DAW audio. Temporary files: /tmp/Korvanel-Mirror fold",
      "Aufnahme verworfen: Audio-/Schreibaussetzer oder kein DAW-Audio. Temp-Dateien: /tmp/Korvanel-Mirror fold"],
    ["status", "FFmpeg error (segment 2): Glitch blocks: Invalid data | Temp: /tmp/Korvanel-1",
      "FFmpeg error (segment 2): Glitch blocks: Invalid data | Temp: /tmp/Korvanel-1",
      "FFmpeg-Fehler (Segment 2): Glitch blocks: Invalid data | Temp: /tmp/Korvanel-1"],
    ["status", "Video transfer incomplete (segment 3: 5 of 9 bytes). | Temp: /tmp/Mirror fold",
      "Video transfer incomplete (segment 3: 5 of 9 bytes). | Temp: /tmp/Mirror fold",
      "Video-Daten unvollständig übertragen (segment 3: 5 of 9 bytes). | Temp: /tmp/Mirror fold"],
    ["status", "Could not load image: Glitch blocks.png", "Could not load image: Glitch blocks.png",
      "Bild konnte nicht geladen werden: Glitch blocks.png"],
    ["status", "Bild konnte nicht geladen werden: Bild zu groß", "Could not load image: Image is too large",
      "Bild konnte nicht geladen werden: Bild zu groß"],
    ["status", "Loaded: Glitch blocks.mp4 – plays muted", "Loaded: Glitch blocks.mp4 – plays muted", "Loaded: Glitch blocks.mp4 – plays muted"],
    ["status", "Korvanel startup error: WebGL nicht verfügbar", "Korvanel startup error: WebGL unavailable",
      "Korvanel startup error: WebGL nicht verfügbar"],
    ["status", "Preset loaded", "Preset loaded", "Preset geladen"],
    ["bpmBadge", "128.0 BPM · MANUELL", "128.0 BPM · MANUAL", "128.0 BPM · MANUELL"],
    ["bpmBadge", "DAW-BPM FEHLEN", "DAW BPM UNAVAILABLE", "DAW-BPM FEHLEN"],
    ["scene", "Autopilot · Pause", "Autopilot · idle", "Autopilot · Pause"],
    ["scene", "Spiegel-Faltung", "Mirror fold", "Spiegel-Faltung"],
    ["levels", "SUB 40% · HÖHEN 7% · KICKS 12", "SUB 40% · HIGHS 7% · KICKS 12", "SUB 40% · HÖHEN 7% · KICKS 12"],
    ["ffmpegStatus", "FFmpeg bereit", "FFmpeg ready", "FFmpeg bereit"]
  ];

  it("replace the system's phrases and status words and keep the user's file names and paths", async function () {
    const session = await openPage(browser);
    // The live loop rewrites the info bar every frame; the clock stays put here.
    const shown = { en: [], de: [] };
    for (const lang of ["en", "de"]) {
      await setLanguage(session, lang);
      for (const [id, text] of cases) shown[lang].push(await show(session, id, text));
    }
    // A text written in one language follows a later switch of the language.
    await show(session, "status", "Encoding video ... segment 4");
    await setLanguage(session, "en");
    const back = await session.evaluate(function () { return document.getElementById("status").textContent; });
    await session.close();
    assert.deepEqual(shown.en, cases.map(function (c) { return c[2]; }));
    assert.deepEqual(shown.de, cases.map(function (c) { return c[3]; }));
    assert.equal(back, "Encoding video ... segment 4");
  });

  it("translate the page's confirmation prompts", async function () {
    const session = await openPage(browser);
    const messages = [];
    session.page.on("dialog", function (dialog) {
      messages.push(dialog.message());
      dialog.dismiss();
    });
    await setLanguage(session, "de");
    const answer = await session.evaluate(function () {
      return window.confirm("Reset creative parameters to defaults?\nImages and the logo stay as they are.");
    });
    await session.close({ discard: true });
    assert.equal(answer, false);
    assert.deepEqual(messages, ["Kreative Parameter auf Standardwerte zurücksetzen?\nBilder und Logo bleiben, wie sie sind."]);
  });

  it("leave attributes, the title, typed text and text marked translate=no as they are", async function () {
    const session = await openPage(browser);
    await session.evaluate(function () {
      const probe = document.createElement("div");
      probe.innerHTML = '<textarea id="typed">Kamera</textarea><span id="mine" translate="no">Kamera</span>' +
        '<input id="hinted" placeholder="Kamera" title="Kamera"><span id="theirs">Kamera</span>';
      document.body.appendChild(probe);
      document.title = "Kamera";
    });
    await setLanguage(session, "en");
    const shown = await session.evaluate(function () {
      const $$ = function (id) { return document.getElementById(id); };
      return [$$("typed").value, $$("mine").textContent, $$("hinted").placeholder, $$("hinted").title, document.title, $$("theirs").textContent,
        document.querySelector(".screen").dataset.drop];
    });
    await session.close();
    assert.deepEqual(shown, ["Kamera", "Kamera", "Kamera", "Kamera", "Kamera", "Camera", "Drop image, GIF or video to use as background"]);
  });
});

// Messages the page composes itself carry values the table cannot know (a
// file name, a count of megabytes, a reader's error): a change of language
// says such a message again, in the new language, while the status line
// still shows it. The values stay as they were, also where they hold a text
// of the table ("Mirror fold", "Glitch blocks").
describe("a change of language says the page's last message again", function () {
  function statusText(session) {
    return session.evaluate(function () { return document.getElementById("status").textContent; });
  }

  // Each row's `say` runs in the page with the bytes of a PNG picture.
  const rows = [
    {
      what: "a still picture that loaded",
      say: async function (png) {
        const bytes = Uint8Array.from(atob(png), function (c) { return c.charCodeAt(0); });
        await loadFile(new File([bytes], "Mirror fold.png", { type: "image/png" }), false);
      },
      en: "Loaded: Mirror fold.png",
      de: "Geladen: Mirror fold.png"
    },
    {
      what: "a large video that is being read",
      say: function () {
        // The video stays in its preparation, of which the reading shows.
        loadVideo = function () { return new Promise(function () {}); };
        const file = { name: "Glitch blocks.mkv", type: "video/x-matroska", size: 300e6, read: function () { return Promise.resolve(new Uint8Array(0)); } };
        sliceBytesRead.set(file, 120e6);
        loadMediaCore(file);
      },
      en: "Loading video: Glitch blocks.mkv – 120 of 300 MB read …",
      de: "Video wird geladen: Glitch blocks.mkv – 120 von 300 MB gelesen …"
    },
    {
      what: "a small video that is being prepared",
      say: function () {
        loadVideo = function () { return new Promise(function () {}); };
        loadMediaCore(new File([new Uint8Array(64)], "Mirror fold.webm", { type: "video/webm" }));
      },
      en: "Loading video: Mirror fold.webm …",
      de: "Video wird geladen: Mirror fold.webm …"
    },
    {
      what: "a video that could not be loaded, with the reader's error",
      say: function () {
        loadVideo = function () { return Promise.reject(new Error("WebM: no video track in Mirror fold")); };
        return loadMediaCore(new File([new Uint8Array(64)], "clip.webm", { type: "video/webm" }));
      },
      en: "Media could not be loaded: WebM: no video track in Mirror fold",
      de: "Medium konnte nicht geladen werden: WebM: no video track in Mirror fold"
    },
    {
      what: "a picture that could not be read, with the page's own reason",
      say: function () {
        return loadFile(new File([new Uint8Array(64)], "Mirror fold.png", { type: "image/png" }), false);
      },
      en: "Could not load image: The file is not a readable image",
      de: "Bild konnte nicht geladen werden: Die Datei ist kein lesbares Bild"
    },
    {
      what: "a drop of a file that no background can be",
      say: function () {
        window.__korvanelBridge.emit("fileDrag", JSON.stringify({ phase: "drop", files: [{ name: "notes.pdf", type: "" }] }));
      },
      en: "Please drop an image, GIF or video (PNG, JPG, WebP, GIF, MP4, WebM).",
      de: "Bitte ein Bild, GIF oder Video (PNG, JPG, WebP, GIF, MP4, WebM) ablegen."
    }
  ];

  for (const row of rows) {
    it("says " + row.what + " again, from English to German and back, and from German to English and back", async function () {
      const session = await openMediaPage(browser);
      const seen = [];
      await session.evaluate(row.say, PNG_1X1.toString("base64"));
      seen.push(await statusText(session));
      for (const lang of ["de", "en"]) {
        await setLanguage(session, lang);
        seen.push(await statusText(session));
      }
      await setLanguage(session, "de");
      await session.evaluate(row.say, PNG_1X1.toString("base64"));
      seen.push(await statusText(session));
      for (const lang of ["en", "de"]) {
        await setLanguage(session, lang);
        seen.push(await statusText(session));
      }
      await session.close();
      assert.deepEqual(seen, [row.en, row.de, row.en, row.de, row.en, row.de]);
    });
  }

  // The 3D panel's lines about the model and its part selectors carry the
  // file's own names beside the page's words.
  it("says the model's information, its lines and its part selectors again", async function () {
    const session = await openPage(browser);
    const panel = async function () {
      return session.evaluate(function () {
        const select = document.getElementById("partSel1");
        return [document.getElementById("modelInfo").textContent, document.getElementById("modelParts").textContent.split("\n").pop(),
          document.querySelector("#partSel label").textContent, select.options[0].textContent, select.options[1].textContent];
      });
    };
    const seen = [];
    await session.evaluate(async function () {
      const obj = "o Mirror fold\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
      await loadModelFile(new File([obj], "Mirror fold.obj"));
    });
    seen.push(await panel());
    await setLanguage(session, "de");
    seen.push(await panel());
    await session.evaluate(function () { return loadModelFile(new File(["nothing"], "Mirror fold.xyz")); });
    await setLanguage(session, "en");
    seen.push(await session.evaluate(function () { return document.getElementById("modelInfo").textContent; }));
    await session.evaluate(function () { document.getElementById("clearModel").click(); });
    await setLanguage(session, "de");
    seen.push(await session.evaluate(function () { return document.getElementById("modelInfo").textContent; }));
    await session.close();
    assert.deepEqual(seen, [
      ["Model loaded: Mirror fold.obj (0k triangles). No separate jaw part found – use \"Split by height\" to open the lower part of the model, or pick moving parts below.",
        "Eyes: not found – use the eye sliders", "Moving part 1", "none", "Mirror fold"],
      ["Modell geladen: Mirror fold.obj (0k Dreiecke). Kein eigener Kiefer-Teil gefunden – mit „Nach Höhe teilen“ öffnet sich der untere Teil des Modells, oder wähle unten bewegte Teile.",
        "Augen: nicht gefunden – Augen-Regler nutzen", "Bewegtes Teil 1", "keins", "Mirror fold"],
      "The model could not be read (GLB, glTF, OBJ, STL or PLY expected).",
      "Kein Modell geladen."
    ]);
  });

  it("says again only a message still shown, which still counts as the load's own", async function () {
    const session = await openMediaPage(browser);
    const png = PNG_1X1.toString("base64");
    const loadStill = async function (data) {
      const bytes = Uint8Array.from(atob(data), function (c) { return c.charCodeAt(0); });
      await loadFile(new File([bytes], "still.png", { type: "image/png" }), false);
    };
    // The native side's text over the page's message: that text follows the
    // table, and the page's message is not brought back.
    await session.evaluate(loadStill, png);
    await session.emit("notice", "Saved: /tmp/Mirror fold/take.mp4");
    await setLanguage(session, "de");
    const over = await statusText(session);
    // A scene chosen after the switch takes the load's message, said again,
    // away as it takes the message said first.
    await session.evaluate(loadStill, png);
    await setLanguage(session, "en");
    const again = await statusText(session);
    await session.evaluate(function () { chooseScene("Szene2.jpg"); });
    const afterScene = await statusText(session);
    await session.close();
    assert.equal(over, "Gespeichert: /tmp/Mirror fold/take.mp4");
    assert.equal(again, "Loaded: still.png");
    assert.equal(afterScene, "");
  });
});
