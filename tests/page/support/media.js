// Helpers for the media tests: small GIF files, clips encoded with ffmpeg,
// files handed into the page, a stand-in for the native side that answers
// the media upload commands with chunkAck, and waits.
"use strict";

const { spawnSync } = require("node:child_process");
const { launch, openPage } = require("./harness");
const { writeGif } = require("./gif-writer");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

// An animated GIF: the screen `width` x `height`, one frame per entry of
// `delays` (hundredths of a second, 0 = none given), each frame a `frame` x
// `frame` square in the corner, alternating red and blue. A clear code before
// every pixel keeps the code size at 3 bits, which every decoder accepts.
function gifBytes(delays, options) {
  const opts = Object.assign({ width: 2, height: 2, frame: 2 }, options);
  return writeGif({
    width: opts.width, height: opts.height, palette: [[255, 0, 0], [0, 0, 255]],
    frames: delays.map(function (delay, i) {
      return { w: opts.frame, h: opts.frame, pixels: new Array(opts.frame * opts.frame).fill(i % 2), delay: delay, disposal: 1, lzw: { clearEvery: 1 } };
    })
  });
}

// Encodes a short clip with ffmpeg; `args` are the output options.
function ffmpegClip(name, input, args) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvanel-media-"));
  const file = path.join(folder, name);
  const run = spawnSync("ffmpeg", ["-loglevel", "error", "-y", ...input, ...args, file], { encoding: "utf8" });
  if (run.status !== 0) throw new Error("ffmpeg failed for " + name + ": " + run.stderr);
  const bytes = fs.readFileSync(file);
  fs.rmSync(folder, { recursive: true, force: true });
  return bytes;
}

// Makes window.__files[key] a File from `bytes` (a Buffer) in the page.
function putFile(session, key, bytes, name, type) {
  return session.evaluate(function (args) {
    const binary = atob(args.data);
    const data = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) data[i] = binary.charCodeAt(i);
    window.__files = window.__files || {};
    window.__files[args.key] = new File([data], args.name, { type: args.type });
  }, { key: key, data: bytes.toString("base64"), name: name, type: type || "" });
}

// Installed after the bridge shim: the native side of the upload commands.
// With window.__acks.auto true every acknowledged command is answered at
// once, ok unless window.__acks.refuse(command, countOfItsType) says
// "reject" (answer ok false) or "silent" (no answer). Chunk data is recorded
// as its length and its first eight characters; window.__acks.chunks keeps
// the whole texts when window.__acks.keepData is true.
function uploadResponder() {
  const backend = window.__JUCE__.backend;
  const emit = backend.emitEvent;
  const acks = { auto: true, keepData: true, refuse: null, counts: {}, chunks: [] };
  window.__acks = acks;
  backend.emitEvent = function (eventId, object) {
    let recorded = object;
    if (eventId === "command" && object && object.type === "mediaChunk") {
      if (acks.keepData) acks.chunks.push(object.data);
      recorded = Object.assign({}, object, { data: undefined, length: object.data.length, head: object.data.slice(0, 8) });
    }
    emit.call(this, eventId, recorded);
    if (eventId !== "command" || !object || !("seq" in object) || !acks.auto) return;
    const count = acks.counts[object.type] = (acks.counts[object.type] || 0) + 1;
    const verdict = acks.refuse ? acks.refuse(object, count) : "";
    if (verdict === "silent") return;
    queueMicrotask(function () {
      window.__korvanelBridge.emit("chunkAck", JSON.stringify({ seq: object.seq, ok: verdict !== "reject", message: "" }));
    });
  };
}

const STORE_FAILED = "The file could not be stored in the plugin and will not be remembered.";
const LOADED = " – plays muted in a loop and is remembered by the plugin (saved with the project up to 40 MB).";
const PNG_1X1 = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64");

// The clips the tests use, by name: ffmpeg's input and output options.
const CLIP_RECIPES = {
  webm: ["clip.webm", ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=25"], ["-t", "2", "-c:v", "libvpx", "-b:v", "200k"]],
  webmSound: ["sound-clip.webm", ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=frequency=440"],
    ["-t", "2", "-c:v", "libvpx", "-b:v", "200k", "-c:a", "libopus"]],
  audioOnly: ["sound.webm", ["-f", "lavfi", "-i", "sine=frequency=440:duration=1"], ["-c:a", "libopus"]],
  // MPEG-4 Visual of about 3 MB: a codec the page does not feed, too large
  // for the web view's player to play from memory.
  mpeg4: ["mpeg4.mp4", ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25,noise=alls=60:allf=t"], ["-t", "3", "-c:v", "mpeg4", "-q:v", "2"]],
  big: ["big.jpg", ["-f", "lavfi", "-i", "testsrc=size=4000x3000"], ["-frames:v", "1"]],
  tall: ["tall.jpg", ["-f", "lavfi", "-i", "testsrc=size=1000x4000"], ["-frames:v", "1"]],
  logo: ["logo.png", ["-f", "lavfi", "-i", "testsrc=size=500x200"], ["-frames:v", "1"]],
  wideLogo: ["wide.png", ["-f", "lavfi", "-i", "testsrc=size=1280x640"], ["-frames:v", "1"]]
};

function makeClips(names) {
  const clips = {};
  for (const name of names) clips[name] = ffmpegClip(...CLIP_RECIPES[name]);
  return clips;
}

// Opens the page with the upload responder installed. With `imageDecoder:
// false` the engine has no image decoder, as in the editor's web view on
// Linux, so GIFs go through the page's own decoder.
function openMediaPage(browser, options) {
  const opts = Object.assign({ init: uploadResponder }, options);
  if (opts.imageDecoder === false) opts.init = "delete window.ImageDecoder;\n(" + opts.init + ")();";
  delete opts.imageDecoder;
  return openPage(browser, opts);
}

// A page that has had its restore, so it saves settings.
async function restoredPage(browser, options) {
  const session = await openMediaPage(browser, options);
  await session.emit("restore", { settings: {}, media: {} });
  await session.clearCommands();
  return session;
}

// Waits (real time) until `predicate` (run in the page with `arg`) holds.
async function waitFor(session, predicate, what, arg) {
  const deadline = Date.now() + 60000;
  for (;;) {
    if (await session.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error("Timed out waiting for " + what);
    await new Promise(function (resolve) { setTimeout(resolve, 50); });
  }
}

// Waits until the uploads started in the page have ended.
function uploadsEnded(session) {
  return waitFor(session, function () { return !mediaUploadBusy(); }, "the upload to end");
}

function status(session) {
  return session.evaluate(function () { return document.getElementById("status").textContent; });
}

async function mediaCommands(session) {
  return (await session.commands()).filter(function (c) { return c.type.startsWith("media"); });
}

// Commands without their sequence numbers and chunk heads.
function withoutSeq(commands) {
  return commands.map(function (c) {
    const copy = Object.assign({}, c);
    delete copy.seq;
    delete copy.head;
    return copy;
  });
}

// Counts the video pictures that reach the background texture, in
// window.__videoUploads.
function countVideoUploads(session) {
  return session.evaluate(function () {
    const texImage2D = gl.texImage2D.bind(gl);
    window.__videoUploads = 0;
    gl.texImage2D = function () {
      if (arguments[arguments.length - 1] instanceof HTMLVideoElement) window.__videoUploads++;
      return texImage2D.apply(null, arguments);
    };
  });
}

// The editor's web view on Linux as the page sees it: WebKit on Linux
// without Chromium, which feeds videos through a MediaSource. `webViewInit`
// makes Chromium's page take that path (with the upload responder).
const WEB_VIEW_AGENT = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15";
const LINUX_WEB_VIEW = "Object.defineProperty(navigator, \"userAgent\", { get: function () { return " + JSON.stringify(WEB_VIEW_AGENT) +
  "; } });\n(" + uploadResponder + ")();";
const CANNOT_PLAY = "This video format cannot be played (use MP4/H.264 or WebM).";

// Chromium with a restored page that takes the web view's MediaSource path,
// and the clips of `recipes` ({ key: [name, input, args] }) encoded:
// { browser, session, clips }.
async function openWebViewPage(recipes) {
  const browser = await launch();
  const clips = {};
  for (const key of Object.keys(recipes)) clips[key] = ffmpegClip(...recipes[key]);
  return { browser: browser, clips: clips, session: await restoredPage(browser, { init: LINUX_WEB_VIEW }) };
}

// Feeds window.__files[key] into a MediaSource as loadVideo does: the pieces
// of its plan through feedVideoSource, with no element playing (so from the
// start). Gives null without a plan, else the plan's type, start, end and
// turns, its pieces (their bytes with `keep`, else only their count), the
// pieces that went in and the buffered ranges [[start, end]].
async function feedPlan(session, key, keep) {
  const fed = await session.evaluate(async function (args) {
    const plan = await videoSourcePlan(window.__files[args.key]);
    if (!plan) return null;
    const segments = [];
    for await (const piece of plan.pieces()) segments.push(piece.bytes || await piece.load());
    const source = new MediaSource();
    const el = document.createElement("video");
    el.muted = true;
    const url = URL.createObjectURL(source);
    el.src = url;
    try {
      const fedPieces = await feedVideoSource(source, plan, null);
      const buffered = source.sourceBuffers[0].buffered;
      const ranges = [];
      for (let i = 0; i < buffered.length; i++) ranges.push([buffered.start(i), buffered.end(i)]);
      return {
        type: plan.type, start: plan.start, end: plan.end === Infinity ? null : plan.end, turns: plan.turns,
        pieces: args.keep ? segments : segments.length, fedPieces: fedPieces, ranges: ranges
      };
    } finally {
      el.removeAttribute("src");
      el.load();
      URL.revokeObjectURL(url);
    }
  }, { key: key, keep: Boolean(keep) });
  if (fed && keep) fed.pieces = fed.pieces.map(function (s) { return Buffer.from(s.buffer, s.byteOffset, s.byteLength); });
  return fed;
}

// Moves a page's fake clock on in steps of a quarter second, the page's
// own pace, until `done` (a function run in the page) says so, at most
// `ms` (and, with `realMs`, for at least that much real time): a video the
// page waits for counts only time in which the page ran at its pace. Each
// step draws one frame.
async function pageTimePasses(session, done, ms, realMs) {
  const started = Date.now();
  for (let passed = 0; (passed < ms || Date.now() - started < (realMs || 0)) && !(await session.evaluate(done)); passed += 250) await session.jump(250);
}

// Moves a page's fake clock on as real time passes (never faster, in steps
// of at most a quarter second) until `done` says so, at most `ms`: the
// page's time-outs then judge the engine's player, which runs on the
// machine's clock, as they do in the program.
async function realTimePasses(session, done, ms) {
  let last = Date.now();
  for (let passed = 0; passed < ms && !(await session.evaluate(done));) {
    await new Promise(function (resolve) { setTimeout(resolve, 50); });
    const step = Math.min(250, Date.now() - last);
    last += step;
    await session.jump(step);
    passed += step;
  }
}

// Loads window.__files[key] as the background and says how it went: what
// the video element was given (the file itself or a MediaSource), and what
// the page shows then. A video that neither plays nor fails at once is
// given the page time in which it must do one or the other (a picture that
// stands still is refused after about 20 s of it), and at least half a
// minute of real time: the engine's player runs on the machine's clock.
async function loadHanded(session, key) {
  await session.evaluate(function (key) {
    window.__handed = [];
    window.__handDone = false;
    const createObjectURL = URL.createObjectURL;
    URL.createObjectURL = function (object) {
      window.__handed.push(object instanceof MediaSource ? "MediaSource" : object instanceof File ? "File" : String(object));
      return createObjectURL.call(URL, object);
    };
    loadFile(window.__files[key], false).finally(function () {
      URL.createObjectURL = createObjectURL;
      window.__handDone = true;
    });
  }, key);
  await pageTimePasses(session, function () { return window.__handDone; }, 60000, 30000);
  return session.evaluate(function () {
    return {
      handed: window.__handed, status: document.getElementById("status").textContent,
      kind: media && media.kind, sourceBuffers: media && media.sourceBuffers
    };
  });
}

function chooseFile(session, id, name, mimeType, buffer) {
  return session.page.setInputFiles("#" + id, { name: name, mimeType: mimeType, buffer: buffer });
}

module.exports = {
  STORE_FAILED, LOADED, PNG_1X1, WEB_VIEW_AGENT, LINUX_WEB_VIEW, CANNOT_PLAY, gifBytes, ffmpegClip, makeClips, putFile, uploadResponder,
  openMediaPage, restoredPage, waitFor, uploadsEnded, status, mediaCommands, withoutSeq, chooseFile, countVideoUploads, openWebViewPage, feedPlan, loadHanded,
  pageTimePasses, realTimePasses
};
