// Test harness for the page: Debian's Chromium driven by playwright-core, the
// assembled page served under a made-up origin that mirrors the editor's
// resource routes, a bridge shim that stands in for the web view's
// window.__JUCE__.backend, and Playwright's fake clock.
"use strict";

const fs = require("node:fs");
const path = require("node:path");

let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (error) {
  throw new Error("playwright-core is missing: run `npm ci` in tests/page (" + error.message + ")");
}

const REPO = path.resolve(__dirname, "..", "..", "..");
const ORIGIN = "https://korvanel.test";
const PAGE_FILE = process.env.KORVANEL_PAGE_FILE || path.join(REPO, "build", "generated", "webui", "index.html");
const IMAGE_DIR = process.env.KORVANEL_IMAGE_DIR || path.dirname(PAGE_FILE);
const CATALOGUE_FILE = path.join(REPO, "source", "parameters", "catalogue.json");
const SCENES = ["Szene1.jpg", "Szene2.jpg", "Szene3.jpg", "Szene4.jpg", "Szene5.jpg", "Szene6.jpg"];
const PAGE_LOAD_TIMEOUT_MS = 120000;
const BLANK_PATH = "/__harness-blank";
const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"
];
// Most tests never look at pixels the browser composes or draws on a 2D
// canvas: for them the browser composes pages and draws 2D canvases in plain
// software, which takes about a third less time per page on two cores than
// emulating a graphics processor for them (WebGL stays on SwiftShader).
// Benchmarks, and tests that compare pixels with the engine's own drawing,
// keep the browser's default (`launch({ asBrowser: true })`).
const TEST_ONLY_ARGS = ["--disable-gpu-compositing"];

// A 16 x 9 JPEG served for the shipped images when the build has not made them.
const PLACEHOLDER_JPEG = Buffer.from(
  "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0o" +
  "MCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAJABAD" +
  "ASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAf/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAABAX/xAAUEQEA" +
  "AAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCJgKwT/9k=", "base64");

function readCatalogue() {
  return JSON.parse(fs.readFileSync(CATALOGUE_FILE, "utf8"));
}

// The assembled page, read once per test file: every open serves it again.
let pageBytes = null;
function readPage() {
  if (pageBytes) return pageBytes;
  if (!fs.existsSync(PAGE_FILE)) throw new Error("The assembled page is missing: " + PAGE_FILE + " (build the korvanel_page target)");
  pageBytes = fs.readFileSync(PAGE_FILE);
  return pageBytes;
}

function shippedImage(name) {
  const file = path.join(IMAGE_DIR, name);
  return fs.existsSync(file) ? fs.readFileSync(file) : PLACEHOLDER_JPEG;
}

// Installed before the page script, in the top frame only: the same backend
// object the web view injects. Commands are recorded as the native side
// receives them (JSON text parsed again); events are delivered with their JSON
// payload parsed, each listener called in the order of registration.
function bridgeShim() {
  const listeners = new Map();
  let nextListenerId = 0;
  const commands = [];
  window.__JUCE__ = {
    backend: {
      addEventListener(eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Map());
        const id = nextListenerId++;
        listeners.get(eventId).set(id, fn);
        return [eventId, id];
      },
      removeEventListener(registration) {
        const [eventId, id] = registration;
        if (listeners.has(eventId)) listeners.get(eventId).delete(id);
      },
      emitEvent(eventId, object) {
        const message = JSON.parse(JSON.stringify({ eventId: eventId, payload: object }));
        if (window.__korvanelBridge.firstCommandAt === undefined) window.__korvanelBridge.firstCommandAt = performance.now();
        commands.push(message);
      }
    }
  };
  window.__korvanelBridge = {
    commands: commands,
    emit(eventId, json) {
      const forEvent = listeners.get(eventId);
      if (!forEvent) return;
      const payload = JSON.parse(json);
      for (const fn of Array.from(forEvent.values())) fn(payload);
    }
  };
}

// Software WebGL draws only a few frames a second, and the fake clock runs
// the live loop at 60 frames a second of page time: unless a test looks at the
// picture, the page's draw calls and the copy of the WebGL canvas onto the
// visible canvas are skipped, and so is the compiling of the background
// program variants, which only save drawing time (everything else of every
// frame still runs). A video's frames reach the background texture through
// a small draw of their own, which is kept: the media tests read the texture.
function skipDrawing() {
  Object.defineProperty(window, "backgroundVariantsOff", { configurable: true, get: function () { return true; }, set: function () {} });
  for (const context of [window.WebGLRenderingContext, window.WebGL2RenderingContext]) {
    if (!context) continue;
    const drawArrays = context.prototype.drawArrays;
    context.prototype.drawArrays = function () {
      const pass = window.videoFramePass;
      if (pass && pass.program && this.getParameter(this.CURRENT_PROGRAM) === pass.program) return drawArrays.apply(this, arguments);
      return undefined;
    };
    context.prototype.drawElements = function () {};
  }
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (source) {
    if (source instanceof HTMLCanvasElement && source.id === "gl") return undefined;
    return drawImage.apply(this, arguments);
  };
}

// Options: asBrowser (compose pages and draw 2D canvases the way the browser
// does by default).
async function launch(options) {
  const args = options && options.asBrowser ? CHROMIUM_ARGS : CHROMIUM_ARGS.concat(TEST_ONLY_ARGS);
  return chromium.launch({ executablePath: process.env.KORVANEL_CHROMIUM || "/usr/bin/chromium", args: args });
}

// Serves the resource routes the way the editor's resource provider does:
// the page at "/" and "/index.html", the logo, the scene list and pictures,
// and the user's media from the slots given in `media` ({ bg, logo, model }:
// { mime, body }) and the scene list `scenes`. Everything else is not found;
// other origins are refused. The harness's own empty page, BLANK_PATH, is
// where a kept tab leaves a test's page (see reload).
function routeResources(context, served) {
  return Promise.all([
    context.route(ORIGIN + "/**", function (route) {
      const url = new URL(route.request().url());
      const p = url.pathname + url.search;
      served.requests.push(p);
      const slot = p.startsWith("/usermodel") ? "model" : p.startsWith("/userlogo") ? "logo" : p.startsWith("/userbg") ? "bg" : null;
      if (slot) {
        const item = served.media[slot];
        if (!item) return route.fulfill({ status: 404, body: "" });
        // A part of the slot, as the editor serves it: the bytes [from, to)
        // of the slot's revision (`rev`, when the test gives one).
        if (url.searchParams.has("from")) {
          const rev = Number(url.pathname.split("/")[2]);
          const from = Number(url.searchParams.get("from"));
          const to = Math.min(Number(url.searchParams.get("to")), item.body.length);
          if ((item.rev !== undefined && rev !== item.rev) || !(from >= 0) || !(to > from) || from >= item.body.length) {
            return route.fulfill({ status: 404, body: "" });
          }
          return route.fulfill({ status: 200, contentType: item.mime || "application/octet-stream", body: Buffer.from(item.body).subarray(from, to) });
        }
        return route.fulfill({ status: 200, contentType: item.mime || "application/octet-stream", body: item.body });
      }
      if (p === "/logo.jpg") return route.fulfill({ status: 200, contentType: "image/jpeg", body: shippedImage("logo.jpg") });
      if (p === "/scenes.json") return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(served.scenes) });
      if (p.startsWith("/Szene")) {
        const name = p.slice(1);
        if (!served.scenes.includes(name)) return route.fulfill({ status: 404, body: "" });
        return route.fulfill({ status: 200, contentType: "image/jpeg", body: shippedImage(name) });
      }
      if (p === BLANK_PATH) return route.fulfill({ status: 200, contentType: "text/html", body: "" });
      if (p === "/" || p === "/index.html") return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: served.page });
      return route.fulfill({ status: 404, body: "" });
    }),
    context.route(function (url) { return url.origin !== ORIGIN; }, function (route) {
      served.requests.push("external:" + route.request().url());
      return route.abort();
    })
  ]);
}

// Opens the page. Options: native (install the bridge shim, default true),
// clock (install the fake clock, paused, default true), viewport,
// media (served user media; a test may change it while the page runs),
// scenes (the served scene list), transform (changes the page text before serving),
// init (a function run in the page before any page script, after the shim),
// expose (page functions by name that call into node, as page.exposeFunction),
// draw (really draw the picture, default false: see skipDrawing),
// language (the remembered language choice the page starts with: "de" shows
// the texts the page writes in German as written; default none, English).
//
// A new browser context costs a new renderer process: on two cores about a
// second more than loading the page again in a tab that is already open. So a
// closed session is kept, and the next open with the same options loads the
// page again in its tab, with the origin's local and session storage cleared
// and the recorded requests, errors and bridge commands new: every test still
// starts with a freshly loaded page. Two things carry over, and no test
// depends on them: the page clock goes on, paused, from the time the last
// test left it at, and whatever a test attached to `session.page` or
// `session.context` itself, so such a test closes with
// `close({ discard: true })`.
async function openPage(browser, options) {
  const opts = Object.assign({ native: true, clock: true, viewport: { width: 1280, height: 800 }, media: {}, scenes: SCENES }, options);
  const key = reuseKey(opts);
  const idle = key && idleSessions.get(browser);
  if (idle && idle.has(key)) {
    const kept = idle.get(key);
    idle.delete(key);
    const session = await reload(kept, opts).catch(function (error) {
      // A page that cannot be loaded again in its tab (its renderer is gone,
      // say) is closed; the test gets a new one.
      console.error("A kept page could not be loaded again, a new one is opened: " + error.message);
      return null;
    });
    if (session) return session;
    await kept.context.close().catch(function () {});
  }
  const context = await browser.newContext({ viewport: opts.viewport });
  // Playwright gives navigations and actions 30 s by default; a loaded
  // machine can need longer for the page to load or an element to settle.
  context.setDefaultTimeout(120000);
  const served = { page: servedPage(opts), media: opts.media, scenes: opts.scenes, requests: [], errors: [] };
  await routeResources(context, served);
  const page = await context.newPage();
  // A loaded two-core machine can take far longer than Playwright's 30 s to
  // load the page.
  page.setDefaultTimeout(PAGE_LOAD_TIMEOUT_MS);
  page.on("pageerror", function (error) { served.errors.push(error); });
  if (opts.native) await page.addInitScript(bridgeShim);
  if (!opts.draw) await page.addInitScript(skipDrawing);
  if (opts.language) {
    await page.addInitScript(function (lang) { localStorage.setItem("korvanelLanguage", lang); }, opts.language);
  }
  if (opts.init) await page.addInitScript(opts.init);
  for (const name of Object.keys(opts.expose || {})) await page.exposeFunction(name, opts.expose[name]);
  if (opts.clock) {
    // The installed clock runs in real time until it is paused; a loaded
    // machine can take seconds between these two calls, so the pause point
    // lies far enough ahead never to be in the past already.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(600000);
  }
  await loadPage(page);
  return new PageSession(page, context, served, key);
}

const idleSessions = new WeakMap();

// Sessions whose pages differ only in what `reload` sets anew (the served
// page, media and scenes) share a key. The page receives an init function as
// its source text, so that text identifies it. Pages with functions exposed
// to them are never kept.
function reuseKey(opts) {
  if (opts.expose && Object.keys(opts.expose).length) return null;
  return JSON.stringify([opts.native, opts.clock, opts.viewport, !!opts.draw, opts.language || "",
    opts.init ? String(opts.init) : ""]);
}

function servedPage(opts) {
  const bytes = readPage();
  return opts.transform ? Buffer.from(opts.transform(bytes.toString("utf8")), "utf8") : bytes;
}

async function reload(kept, opts) {
  const served = kept.served;
  served.page = servedPage(opts);
  served.media = opts.media;
  served.scenes = opts.scenes;
  // A fresh page has the pointer at its corner; one left over a control
  // would mark it hovered in the new page.
  await kept.page.mouse.move(0, 0);
  // The last test's page is gone, for an empty page of the same origin,
  // before the storage is cleared and the new lists start, so that nothing
  // it still wrote, asked for or threw counts for the next test.
  await kept.page.goto(ORIGIN + BLANK_PATH);
  await kept.page.evaluate(function () { localStorage.clear(); sessionStorage.clear(); });
  served.requests = [];
  served.errors = [];
  await loadPage(kept.page);
  return new PageSession(kept.page, kept.context, served, kept.key);
}

// A loaded machine can take long to load the page; a page that never loads
// still fails, after two minutes.
function loadPage(page) {
  return page.goto(ORIGIN + "/", { waitUntil: "load", timeout: PAGE_LOAD_TIMEOUT_MS });
}

class PageSession {
  constructor(page, context, served, key) {
    this.page = page;
    this.context = context;
    this.served = served;
    this.key = key;
    this.requests = served.requests;
    this.errors = served.errors;
    this.closed = false;
  }

  // Commands sent so far as { type, ...fields }, optionally only of one type.
  async commands(type) {
    const sent = await this.page.evaluate(function () {
      return window.__korvanelBridge.commands
        .filter(function (c) { return c.eventId === "command"; })
        .map(function (c) { return c.payload; });
    });
    return type ? sent.filter(function (c) { return c.type === type; }) : sent;
  }

  async clearCommands() {
    await this.page.evaluate(function () { window.__korvanelBridge.commands.length = 0; });
  }

  // Delivers a native event with its payload, as the web view does.
  async emit(name, payload) {
    await this.page.evaluate(function (args) { window.__korvanelBridge.emit(args[0], args[1]); }, [name, JSON.stringify(payload)]);
  }

  async run(ms) {
    await this.page.clock.runFor(ms);
  }

  // Moves the page clock on by ms at once: each timer due in that span fires
  // once and the live loop draws one frame, not one per 16 ms. For waits
  // that only a time-out cares about; a loaded machine would take minutes to
  // run every frame of them.
  async jump(ms) {
    await this.page.clock.fastForward(ms);
  }

  async evaluate(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  // Runs fn(doc, arg) on the page's markup as written: the served document
  // parsed without running its script (the live page shows it translated).
  async authored(fn, arg) {
    return this.page.evaluate(async function (args) {
      const html = await (await fetch("/")).text();
      const doc = new DOMParser().parseFromString(html, "text/html");
      return new Function("doc", "arg", "return (" + args[0] + ")(doc, arg);")(doc, args[1]);
    }, [fn.toString(), arg]);
  }

  // Keeps the page for the next open with the same options (see openPage),
  // unless `discard` is set, another session with these options is kept
  // already, or its page is no longer the one the harness loaded.
  async close(options) {
    if (this.closed) return;
    this.closed = true;
    const browser = this.context.browser();
    const idle = idleSessions.get(browser) || new Map();
    idleSessions.set(browser, idle);
    const keep = this.key && !(options && options.discard) && !idle.has(this.key) &&
      browser.isConnected() && !this.page.isClosed() && this.context.pages().length === 1 &&
      this.page.url() === ORIGIN + "/";
    if (keep) idle.set(this.key, this);
    else await this.context.close();
  }
}

// Parameter values object with every catalogue default, optionally changed.
function defaultParameters(changes) {
  const values = {};
  for (const row of readCatalogue()) values[row.id] = row.default;
  return Object.assign(values, changes || {});
}

module.exports = { ORIGIN, PAGE_FILE, launch, openPage, readCatalogue, defaultParameters };
