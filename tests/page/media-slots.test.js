// The media slots seen from the page: still pictures stored as scaled copies,
// and media taken back from the slots without being stored again.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch } = require("./support/harness");
const {
  PNG_1X1, LINUX_WEB_VIEW, gifBytes, makeClips, openMediaPage, restoredPage: openRestored, waitFor, status, mediaCommands, withoutSeq, chooseFile
} = require("./support/media");

let browser;
let clips;
before(async function () {
  browser = await launch();
  clips = makeClips(["webm", "big", "tall", "logo", "wideLogo"]);
});
after(async function () { await browser.close(); });

function open(options) {
  return openMediaPage(browser, options);
}

function restoredPage(options) {
  return openRestored(browser, options);
}

describe("still pictures", function () {
  const pictures = [
    { input: "image", clip: "big", name: "photo.jpg", type: "image/jpeg", size: [2048, 1536], mime: "image/jpeg", slot: "bg" },
    { input: "image", clip: "tall", name: "tall.jpg", type: "image/jpeg", size: [512, 2048], mime: "image/jpeg", slot: "bg" },
    { input: "logo", clip: "logo", name: "logo.png", type: "image/png", size: [500, 200], mime: "image/png", slot: "logo" },
    { input: "logo", clip: "wideLogo", name: "wide.png", type: "image/png", size: [640, 320], mime: "image/png", slot: "logo" }
  ];
  for (const picture of pictures) {
    it("stores a chosen " + picture.name + " as a " + picture.size.join(" x ") + " " + picture.mime + " copy in slot " + picture.slot, async function () {
      const session = await restoredPage();
      await session.evaluate(function () { document.getElementById("sceneBg").value = "Szene1.jpg"; });
      await chooseFile(session, picture.input, picture.name, picture.type, clips[picture.clip]);
      await waitFor(session, function () {
        return window.__korvanelBridge.commands.some(function (c) { return c.payload.type === "mediaLocate"; });
      }, "mediaLocate");
      const sent = await mediaCommands(session);
      assert.deepEqual(sent[0].slot + " " + sent[0].mime + " " + sent[0].name, picture.slot + " " + picture.mime + " " + picture.name);
      assert.deepEqual(withoutSeq([sent[sent.length - 1]]), [{ type: "mediaLocate", slot: picture.slot, name: picture.name, size: clips[picture.clip].length }]);
      const stored = await session.evaluate(async function (mime) {
        const text = window.__acks.chunks.map(atob).join("");
        const bytes = Uint8Array.from(text, function (ch) { return ch.charCodeAt(0); });
        const bitmap = await createImageBitmap(new Blob([bytes], { type: mime }));
        return [bitmap.width, bitmap.height];
      }, picture.mime);
      assert.deepEqual(stored, picture.size);
      const shown = await session.evaluate(function (logo) {
        return logo ? [logoData.slice(0, 15), logoImage.naturalWidth, logoImage.naturalHeight]
          : [imageData.slice(0, 15), iw, ih, document.getElementById("sceneBg").value];
      }, picture.slot === "logo");
      assert.deepEqual(shown, picture.slot === "logo" ? ["data:image/png;"].concat(picture.size) : ["data:image/jpeg"].concat(picture.size, [""]));
      const saved = await session.commands("state");
      assert.ok(saved.length >= 1, "the settings are saved");
      const last = saved[saved.length - 1].data;
      if (picture.slot === "logo") assert.equal(last.logoData.slice(0, 15), "data:image/png;");
      else assert.equal(last.settings.sceneBg, "");
      await session.close();
    });
  }

  const failures = [
    { name: "a file that is not a picture", german: false, expected: /^Could not load image: ./ },
    { name: "a copy over the size limit", limit: 1000, german: false, expected: /^Could not load image: Image is too large$/ },
    { name: "a copy over the size limit in German", limit: 1000, german: true, expected: /^Bild konnte nicht geladen werden: Bild zu groß$/ }
  ];
  for (const failure of failures) {
    it("refuses " + failure.name + " and stores nothing", async function () {
      const session = await restoredPage();
      await session.evaluate(function (args) {
        if (args.limit) PICTURE_DATA_LIMIT = args.limit;
        if (args.german) { $("language").value = "de"; $("language").dispatchEvent(new Event("change")); }
      }, failure);
      const bytes = failure.limit ? clips.logo : Buffer.from("not a picture at all");
      await chooseFile(session, "image", "broken.png", "image/png", bytes);
      await waitFor(session, function (source) { return new RegExp(source).test(document.getElementById("status").textContent); },
        "a status text matching " + failure.expected, failure.expected.source);
      assert.deepEqual(await mediaCommands(session), []);
      assert.equal(await session.evaluate(function () { return imageData; }), "");
      await session.close();
    });
  }
});

describe("restoring media from the slots", function () {
  const kinds = [
    { slot: "bg", mime: "image/png", name: "back.png", body: PNG_1X1, route: "/userbg/5", check: "imageData.slice(0, 15) === 'data:image/jpeg'" },
    { slot: "bg", mime: "video/webm", name: "clip.webm", body: "webm", route: "/userbg/5", check: "media && media.kind === 'video'", loads: true },
    // The web view reads a video from its slot a slice at a time.
    {
      slot: "bg", mime: "video/webm", name: "clip.webm", body: "webm", route: "/userbg/5?from=", check: "media && media.kind === 'video' && media.sourceBuffers",
      loads: true, webView: true, what: ", read from the slot a slice at a time in the web view"
    },
    // A Matroska file is a video by its type, or by its name when the
    // engine that stored it gave it none.
    { slot: "bg", mime: "video/x-matroska", name: "clip.mkv", body: "webm", route: "/userbg/5", check: "media && media.kind === 'video'", loads: true },
    {
      slot: "bg", mime: "application/octet-stream", name: "take.MKV", body: "webm", route: "/userbg/5?from=", check: "media && media.kind === 'video' && media.sourceBuffers",
      loads: true, webView: true, what: ", a video by its name alone, read from the slot a slice at a time in the web view"
    },
    { slot: "bg", mime: "image/gif", name: "anim.gif", body: "gif", route: "/userbg/5", check: "media && media.kind === 'gif'" },
    // A GIF of one picture is shown as a still picture, and still not stored again.
    { slot: "bg", mime: "image/gif", name: "still.gif", body: "still gif", route: "/userbg/5", check: "!media && imageData.slice(0, 11) === 'data:image/'" },
    { slot: "logo", mime: "image/png", name: "logo.png", body: PNG_1X1, route: "/userlogo/5", check: "logoData.slice(0, 15) === 'data:image/png;'" }
  ];
  for (const kind of kinds) {
    it("shows a restored " + kind.name + " once, without storing it again" + (kind.what || ""), async function () {
      const body = kind.body === "webm" ? clips.webm : kind.body === "gif" ? gifBytes([5, 5]) : kind.body === "still gif" ? gifBytes([5]) : kind.body;
      const session = await open({ media: { [kind.slot]: { mime: kind.mime, body: body, rev: 5 } }, init: kind.webView ? LINUX_WEB_VIEW : undefined });
      const info = { [kind.slot]: { rev: 5, mime: kind.mime, name: kind.name, path: "", size: body.length } };
      for (let i = 0; i < 2; i++) {
        await session.emit("restore", { settings: {}, media: info });
        await session.evaluate(function () { return mediaRestoring; });
      }
      // A video goes on loading after the restore is done with the slots.
      if (kind.loads) await waitFor(session, new Function("return " + kind.check), kind.check);
      assert.ok(await session.evaluate(new Function("return " + kind.check)), kind.check);
      const fetched = session.requests.filter(function (p) { return p.startsWith("/user"); });
      if (kind.webView) {
        assert.ok(fetched.length > 1 && fetched.every(function (p) { return p.startsWith(kind.route); }), fetched.join(" "));
      } else {
        assert.deepEqual(fetched, [kind.route]);
      }
      assert.equal(await session.evaluate(function (slot) { return loadedRev[slot]; }, kind.slot), 5);
      assert.deepEqual((await mediaCommands(session)).filter(function (c) { return c.type !== "mediaAck"; }), []);
      assert.equal(await session.evaluate(function () { return noUpload; }), false);
      await session.close();
    });
  }

  // A file the native side read (the dialog, a drop, a restored project)
  // that the web view cannot play is refused as a chosen one is, in the
  // page's language; the picture before it stays.
  for (const german of [false, true]) {
    it("says a video from the slot cannot be played" + (german ? ", in German" : ""), async function () {
      const session = await open({ media: { bg: { mime: "video/webm", body: clips.webm, rev: 6 } }, init: LINUX_WEB_VIEW });
      await session.evaluate(function (german) {
        if (german) {
          $("language").value = "de";
          $("language").dispatchEvent(new Event("change"));
        }
        MediaSource.isTypeSupported = function () { return false; };
        HTMLMediaElement.prototype.canPlayType = function () { return ""; };
      }, german);
      await session.emit("mediaReady", { bg: { rev: 6, mime: "video/webm", name: "clip.webm", path: "/videos/clip.webm", size: clips.webm.length } });
      await waitFor(session, function () { return /^(Media|Medium|Loaded|Geladen)/.test(document.getElementById("status").textContent); },
        "the status line to say what became of it");
      assert.equal(await status(session), german ? "Medium konnte nicht geladen werden: Dieses Videoformat kann nicht abgespielt werden (MP4/H.264 oder WebM nutzen)." :
        "Media could not be loaded: This video format cannot be played (use MP4/H.264 or WebM).");
      assert.equal(await session.evaluate(function () { return media; }), null);
      await session.close();
    });
  }

  it("keeps a chosen scene over a restored background, and a mediaReady replaces it", async function () {
    const session = await open({ media: { bg: { mime: "image/png", body: PNG_1X1 } } });
    const info = { bg: { rev: 4, mime: "image/png", name: "chosen.png", path: "/x/chosen.png", size: PNG_1X1.length } };
    await session.emit("restore", { settings: { sceneBg: "Szene2.jpg" }, media: info });
    await session.evaluate(function () { return mediaRestoring; });
    assert.deepEqual(session.requests.filter(function (p) { return p.startsWith("/user"); }), []);
    assert.equal(await session.evaluate(function () { return document.getElementById("sceneBg").value; }), "Szene2.jpg");
    await session.clearCommands();
    await session.emit("mediaReady", info);
    await session.evaluate(function () { return mediaRestoring; });
    assert.deepEqual(session.requests.filter(function (p) { return p.startsWith("/user"); }), ["/userbg/4"]);
    assert.deepEqual(await session.evaluate(function () {
      return [document.getElementById("sceneBg").value, document.querySelectorAll("#sceneGrid .sel").length, imageData.slice(0, 15), loadedRev.bg];
    }), ["", 0, "data:image/jpeg", 4]);
    const saved = await session.commands("state");
    assert.equal(saved[saved.length - 1].data.settings.sceneBg, "");
    assert.deepEqual((await mediaCommands(session)), []);
    await session.close();
  });

  it("tries a slot again at the next restore when its fetch failed", async function () {
    const media = {};
    const session = await open({ media: media });
    const info = { logo: { rev: 2, mime: "image/png", name: "logo.png", path: "", size: 70 } };
    await session.emit("restore", { settings: {}, media: info });
    await session.evaluate(function () { return mediaRestoring; });
    assert.equal(await session.evaluate(function () { return loadedRev.logo; }), -1);
    media.logo = { mime: "image/png", body: PNG_1X1 };
    await session.emit("restore", { settings: {}, media: info });
    await session.evaluate(function () { return mediaRestoring; });
    assert.deepEqual(session.requests.filter(function (p) { return p.startsWith("/user"); }), ["/userlogo/2", "/userlogo/2"]);
    assert.equal(await session.evaluate(function () { return loadedRev.logo; }), 2);
    await session.close();
  });

  it("hands a restored model to the model loader as coming from the native side", async function () {
    const session = await open({ media: { model: { mime: "model/gltf-binary", body: Buffer.from("glTF") } } });
    await session.evaluate(function () {
      window.__models = [];
      window.loadModelFile = async function (file, fromNative) { window.__models.push([file.name, file.size, fromNative]); };
    });
    await session.emit("mediaReady", { model: { rev: 7, mime: "", name: "", path: "", size: 4 } });
    await session.evaluate(function () { return mediaRestoring; });
    assert.deepEqual(await session.evaluate(function () { return [window.__models, loadedRev.model]; }), [[["model.glb", 4, true]], 7]);
    await session.close();
  });

  const holds = [
    { name: "a recording", hold: "recording = true", release: "recording = false; mediaCatchUp()" },
    { name: "the export lock", hold: "lockRecording(true)", release: "lockRecording(false)" }
  ];
  for (const hold of holds) {
    it("applies a mediaReady that arrived during " + hold.name + " once the page is idle", async function () {
      const session = await open({ media: { bg: { mime: "image/png", body: PNG_1X1 } } });
      await session.emit("restore", { settings: { sceneBg: "Szene1.jpg" }, media: {} });
      await session.evaluate(new Function(hold.hold));
      await session.emit("mediaReady", { bg: { rev: 9, mime: "image/png", name: "native.png", path: "", size: 70 } });
      await session.evaluate(function () { return mediaRestoring; });
      assert.deepEqual(session.requests.filter(function (p) { return p.startsWith("/user"); }), []);
      await session.evaluate(new Function(hold.release));
      await session.run(10);
      await session.evaluate(function () { return mediaRestoring; });
      assert.deepEqual(session.requests.filter(function (p) { return p.startsWith("/user"); }), ["/userbg/9"]);
      assert.deepEqual(await session.evaluate(function () { return [loadedRev.bg, document.getElementById("sceneBg").value]; }), [9, ""]);
      await session.close();
    });
  }
});
