// The page shell: document frame, theme, layout at the default and the
// smallest editor size, the creator link and the sidebar's accordion.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { launch, openPage, ORIGIN, PAGE_FILE } = require("./support/harness");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

describe("document", function () {
  it("is one UTF-8 document without byte-order mark, with inline styles and script and no outside references", function () {
    const bytes = fs.readFileSync(PAGE_FILE);
    assert.equal(bytes.subarray(0, 15).toString("latin1"), "<!doctype html>");
    assert.doesNotThrow(function () { new TextDecoder("utf-8", { fatal: true }).decode(bytes); });
    const text = bytes.toString("utf8");
    assert.equal((text.match(/<script/g) || []).length, 1);
    assert.doesNotMatch(text, /<link\b|<script[^>]+src=|@import|url\(\s*["']?https?:/i);
    const outside = text.match(/(?:src|href)="https?:[^"]*"/g) || [];
    assert.deepEqual(outside.map(function (a) { return a.startsWith("href="); }), [true], "only the creator link points outside");
  });

  it("has the head, header and main area in the stated order with their initial texts", async function () {
    const session = await openPage(browser);
    // The document as written; the live page shows its texts translated.
    const shape = await session.authored(function (document) {
      const text = function (id) { return document.getElementById(id).textContent; };
      const styles = Array.from(document.head.querySelectorAll("style")).map(function (s) { return s.id; });
      return {
        lang: document.documentElement.getAttribute("lang"),
        title: document.title,
        charset: document.characterSet,
        viewport: document.querySelector("meta[name=viewport]").content,
        styles: styles,
        headChildren: Array.from(document.head.children).map(function (e) { return e.tagName; }),
        body: Array.from(document.body.children).map(function (e) { return e.tagName + (e.className ? "." + e.className : ""); }),
        header: Array.from(document.querySelector("header").children).map(function (e) { return e.id || e.className; }),
        main: Array.from(document.querySelector("main").children).map(function (e) { return e.id || e.className; }),
        info: Array.from(document.querySelector(".info").children).map(function (e) { return [e.id, e.textContent, e.hidden]; }),
        layout: Array.from(document.querySelector(".layout").children).map(function (e) { return e.tagName; }),
        logo: [document.getElementById("appLogo").getAttribute("src"), document.getElementById("appLogo").alt, document.getElementById("appLogo").getAttribute("width")],
        name: document.querySelector(".brand strong").textContent,
        record: [text("record"), document.getElementById("record").className, document.getElementById("record").disabled],
        stop: [text("stop"), document.getElementById("stop").className, document.getElementById("stop").disabled],
        badge: text("bpmBadge"),
        ffmpeg: [text("ffmpeg"), text("ffmpegStatus"), document.getElementById("ffmpegStatus").className],
        status: text("status"),
        drop: document.querySelector(".screen").dataset.drop,
        canvases: ["output", "gl"].map(function (id) { const c = document.getElementById(id); return [c.width, c.height]; }),
        link: [document.getElementById("creatorInstagram").target, document.getElementById("creatorInstagram").rel]
      };
    });
    shape.glDisplay = await session.evaluate(function () { return getComputedStyle(document.getElementById("gl")).display; });
    await session.close();
    assert.deepEqual(
      [shape.lang, shape.title, shape.charset, shape.viewport],
      ["en", "Korvanel", "UTF-8", "width=device-width,initial-scale=1"]);
    assert.deepEqual(shape.styles, ["", "siteTheme"]);
    assert.deepEqual(shape.headChildren, ["META", "META", "TITLE", "STYLE", "STYLE"]);
    assert.deepEqual(shape.body, ["HEADER", "DIV.layout", "SCRIPT"]);
    assert.deepEqual(shape.layout, ["ASIDE", "MAIN"]);
    assert.deepEqual(shape.header, ["brand", "bpmBadge", "record", "stop", "hdrExport"]);
    assert.deepEqual(shape.main, ["info", "screen", "gl", "status"]);
    assert.deepEqual(shape.info, [
      ["transport", "", true], ["scene", "Autopilot", false], ["levels", "Audioanalyse wartet", false], ["fpsStats", "Preview: — fps", false]]);
    assert.deepEqual(shape.logo, ["logo.jpg", "Korvanel logo", "42"]);
    assert.equal(shape.name, "KORVANEL v1.0");
    assert.deepEqual(shape.record, ["● Aufnahme", "primary", false]);
    assert.deepEqual(shape.stop, ["■ Stopp", "stop", true]);
    assert.equal(shape.badge, "DAW-BPM");
    assert.deepEqual(shape.ffmpeg, ["ffmpeg.exe auswählen", "FFmpeg fehlt", "ffmpegState"]);
    assert.equal(shape.status, "Bild oder Szene wählen und Wiedergabe starten. Für den Videoexport ffmpeg.exe oben in der Leiste auswählen.");
    assert.equal(shape.drop, "Drop image, GIF or video to use as background");
    assert.deepEqual(shape.canvases, [[1280, 720], [1280, 720]]);
    assert.equal(shape.glDisplay, "none");
    assert.equal(shape.link[0], "_blank");
    assert.deepEqual(shape.link[1].split(" ").sort(), ["noopener", "noreferrer"]);
  });

  it("keeps the flat black-and-white theme in force and shows the version in capitals", async function () {
    const session = await openPage(browser);
    const look = await session.evaluate(function () {
      const style = function (selector) { return getComputedStyle(document.querySelector(selector)); };
      return {
        body: [style("body").backgroundColor, style("body").color, style("body").fontFamily, style("body").fontSize],
        button: [style("#ffmpeg").borderRadius, style("#ffmpeg").textTransform, style("#record").backgroundColor],
        screen: [style(".screen").backgroundColor, style(".screen").borderRadius],
        name: document.querySelector(".brand strong").innerText,
        sheetsEnabled: Array.from(document.styleSheets).every(function (s) { return !s.disabled; })
      };
    });
    await session.close();
    assert.deepEqual(look.body.slice(0, 2), ["rgb(10, 10, 10)", "rgb(245, 245, 245)"]);
    assert.match(look.body[2], /^"Korvanel Symbols", "?Inter"?, "Segoe UI", Arial, Helvetica, sans-serif$/);
    assert.equal(look.body[3], "13px");
    assert.deepEqual(look.button, ["0px", "uppercase", "rgb(255, 255, 255)"]);
    assert.deepEqual(look.screen, ["rgb(0, 0, 0)", "0px"]);
    assert.equal(look.name, "KORVANEL V1.0");
    assert.equal(look.sheetsEnabled, true);
  });
});

describe("layout", function () {
  const sizes = [
    { name: "default window", viewport: { width: 1280, height: 800 }, sidebar: 294, credit: "block", padding: 20, gap: 12, statusMin: 42 },
    { name: "smallest editor size", viewport: { width: 880, height: 620 }, sidebar: 260, credit: "none", padding: 12, gap: 8, statusMin: 32 }
  ];
  for (const size of sizes) {
    it("fills the window without scrolling at the " + size.name, async function () {
      const session = await openPage(browser, { viewport: size.viewport });
      const m = await session.evaluate(function () {
        const box = function (selector) { return document.querySelector(selector).getBoundingClientRect(); };
        const main = document.querySelector("main");
        return {
          scroll: [document.documentElement.scrollHeight, document.documentElement.scrollWidth],
          aside: box("aside").width,
          credit: getComputedStyle(document.querySelector(".creatorCredit")).display,
          padding: parseFloat(getComputedStyle(main).paddingTop),
          gap: parseFloat(getComputedStyle(main).rowGap),
          statusMin: parseFloat(getComputedStyle(document.getElementById("status")).minHeight),
          status: box("#status").height,
          main: box("main"),
          info: box(".info"),
          screen: box(".screen"),
          statusBox: box("#status"),
          output: box("#output"),
          fit: getComputedStyle(document.getElementById("output")).objectFit,
          header: box("header").bottom,
          layoutTop: box(".layout").top
        };
      });
      await session.close();
      assert.deepEqual(m.scroll, [size.viewport.height, size.viewport.width]);
      assert.equal(m.aside, size.sidebar);
      assert.equal(m.credit, size.credit);
      assert.equal(m.padding, size.padding);
      assert.equal(m.gap, size.gap);
      assert.equal(m.statusMin, size.statusMin);
      assert.ok(m.status >= size.statusMin);
      assert.equal(m.layoutTop, m.header);
      // The screen takes whatever the info bar and the status line leave.
      assert.ok(m.screen.height > 100);
      assert.ok(Math.abs(m.screen.top - (m.info.bottom + size.gap)) < 1);
      assert.ok(Math.abs(m.statusBox.top - (m.screen.bottom + size.gap)) < 1);
      assert.ok(Math.abs(m.statusBox.bottom - (m.main.bottom - size.padding)) < 1);
      // The canvas covers the screen and shows its picture letterboxed inside it.
      assert.ok(Math.abs(m.output.width - (m.screen.width - 2)) < 1 && Math.abs(m.output.height - (m.screen.height - 2)) < 1);
      assert.equal(m.fit, "contain");
    });
  }

  it("shows the dashed outline and the drop text while files are dragged over the screen", async function () {
    const session = await openPage(browser);
    const look = await session.evaluate(function () {
      const screen = document.querySelector(".screen");
      screen.classList.add("dropping");
      const on = getComputedStyle(screen);
      const layer = getComputedStyle(screen, "::after");
      const result = [on.outlineStyle, on.outlineWidth, on.outlineOffset, on.outlineColor, layer.content, layer.pointerEvents, layer.backgroundColor, layer.fontSize];
      screen.classList.remove("dropping");
      result.push(getComputedStyle(screen).outlineStyle, getComputedStyle(screen, "::after").content);
      return result;
    });
    await session.close();
    assert.deepEqual(look, ["dashed", "3px", "-6px", "rgb(255, 255, 255)", "\"Drop image, GIF or video to use as background\"",
      "none", "rgba(0, 0, 0, 0.8)", "18px", "none", "none"]);
  });
});

describe("creator link", function () {
  it("sends openInstagram inside the web view and does not navigate", async function () {
    const session = await openPage(browser);
    await session.clearCommands();
    let popups = 0;
    session.context.on("page", function () { popups++; });
    await session.page.click("#creatorInstagram");
    await session.page.waitForTimeout(200);
    assert.deepEqual(await session.commands(), [{ type: "openInstagram" }]);
    assert.equal(session.page.url(), ORIGIN + "/");
    assert.equal(popups, 0);
    await session.close({ discard: true });
  });

  it("opens the profile page in a new window in the browser preview", async function () {
    const session = await openPage(browser, { native: false, clock: false });
    const href = await session.evaluate(function () { return document.getElementById("creatorInstagram").href; });
    const [popup] = await Promise.all([session.context.waitForEvent("page"), session.page.click("#creatorInstagram")]);
    await popup.waitForLoadState("commit").catch(function () {});
    assert.equal(session.page.url(), ORIGIN + "/");
    assert.ok(session.requests.includes("external:" + href), "the new window asked for the profile page");
    await session.close();
  });
});

describe("accordion", function () {
  it("starts with only Scenes open and the nested and advanced sections closed", async function () {
    const session = await openPage(browser);
    const state = await session.evaluate(function () {
      return {
        open: Array.from(document.querySelectorAll("details[open] > summary")).map(function (s) { return s.textContent; }),
        parts: document.getElementById("modelPartsBox").open,
        advanced: document.getElementById("kickAdvanced").hidden,
        player: document.getElementById("playerBox").hidden
      };
    });
    await session.close();
    assert.deepEqual(state, { open: ["Scenes"], parts: false, advanced: true, player: true });
  });

  it("leaves the sidebar at its top when the page loads with Scenes open, and scrolls for later openings", async function () {
    // The engine reports the markup's open panel with one toggle event after
    // load; whether that comes before or after the page's script depends on
    // the engine. Here it always comes after: the real events are held back
    // and the test sends them.
    const session = await openPage(browser, {
      init: function () {
        window.__sidebarScrolls = 0;
        window.addEventListener("toggle", function (event) { if (event.isTrusted) event.stopImmediatePropagation(); }, true);
        const scrollTo = Element.prototype.scrollTo;
        Element.prototype.scrollTo = function () {
          if (this.tagName === "ASIDE") window.__sidebarScrolls += 1;
          return scrollTo.apply(this, arguments);
        };
      }
    });
    const toggle = async function (title) {
      await session.evaluate(function (name) {
        const panel = Array.from(document.querySelectorAll("summary")).find(function (s) { return s.textContent === name; }).parentElement;
        panel.open = true;
        panel.dispatchEvent(new Event("toggle"));
      }, title);
      await session.run(100);
      return session.evaluate(function () { return window.__sidebarScrolls; });
    };
    const atLoad = await toggle("Scenes");
    const later = await toggle("Lasers");
    await session.close();
    assert.deepEqual([atLoad, later], [0, 1]);
  });

  it("keeps one panel open, opens nested parts inside their panel and scrolls the panel to the top", async function () {
    const session = await openPage(browser, { clock: false, viewport: { width: 1280, height: 700 } });
    const openTitles = function () {
      return session.evaluate(function () {
        return Array.from(document.querySelectorAll("details[open] > summary")).map(function (s) { return s.textContent; });
      });
    };
    // The panels close others on their toggle event, which the engine sends
    // after the click: the titles are read once they are what is expected,
    // or as they stand when a loaded machine's page has had its time.
    const titlesBecome = async function (expected) {
      await session.page.waitForFunction(function (expected) {
        const open = Array.from(document.querySelectorAll("details[open] > summary")).map(function (s) { return s.textContent; });
        return JSON.stringify(open) === JSON.stringify(expected);
      }, expected, { timeout: 30000 }).catch(function () {});
      assert.deepEqual(await openTitles(), expected);
    };
    await session.page.click("summary >> text=Lasers");
    await titlesBecome(["Lasers"]);
    await session.page.click("summary >> text=3D scene");
    await session.page.waitForFunction(function () {
      const aside = document.querySelector("aside");
      const panel = Array.from(document.querySelectorAll("summary")).find(function (s) { return s.textContent === "3D scene"; }).parentElement;
      return Math.abs(panel.getBoundingClientRect().top - aside.getBoundingClientRect().top - 6) < 1;
    }, null, { timeout: 5000 });
    assert.deepEqual(await openTitles(), ["3D scene"]);
    await session.page.click("#modelPartsBox > summary");
    await titlesBecome(["3D scene", "Model parts found (select what moves)"]);
    await session.page.click("summary >> text=Scenes");
    await titlesBecome(["Scenes"]);
    await session.close();
  });
});
