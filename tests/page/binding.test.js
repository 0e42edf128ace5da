// Parameter binding: gestures while dragging, parameterSet for every change,
// the processor's values coming back without fighting the user (the 180 ms
// rule), parameterSnapshot and Escape for the strobe.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage, defaultParameters } = require("./support/harness");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

// Opens a panel and waits until the sidebar's smooth scroll has come to rest.
// A loaded machine may starve the scroll animation; the scroll itself is
// tested with the shell, so here the sidebar is then put in place at once.
async function openPanel(session, title) {
  await session.page.click("summary >> text=" + title);
  await session.run(50);
  for (let i = 0; i < 200; i++) {
    if (i === 100) {
      await session.evaluate(function (name) {
        const aside = document.querySelector("aside");
        const panel = Array.from(document.querySelectorAll("summary")).find(function (s) { return s.textContent === name; }).parentElement;
        aside.scrollTo({ top: aside.scrollTop + panel.getBoundingClientRect().top - aside.getBoundingClientRect().top - 6, behavior: "instant" });
      }, title);
    }
    const atRest = await session.evaluate(function (name) {
      const aside = document.querySelector("aside");
      const panel = Array.from(document.querySelectorAll("summary")).find(function (s) { return s.textContent === name; }).parentElement;
      const atTop = Math.abs(panel.getBoundingClientRect().top - aside.getBoundingClientRect().top - 6) < 1;
      const atEnd = aside.scrollTop >= aside.scrollHeight - aside.clientHeight - 1;
      return atTop || atEnd;
    }, title);
    if (atRest) return;
    await new Promise(function (resolve) { setTimeout(resolve, 50); });
  }
  throw new Error("the sidebar did not scroll to " + title);
}

// A page with the restore done and the "Smoke / water" panel open.
async function openRestored() {
  const session = await openPage(browser);
  await session.emit("restore", { settings: {}, media: {} });
  await openPanel(session, "Smoke / water");
  await session.clearCommands();
  return session;
}

async function sliderTrack(session, id) {
  const box = await session.page.locator("#" + id).boundingBox();
  return { y: box.y + box.height / 2, left: box.x + 4, right: box.x + box.width - 4, width: box.width };
}

function kinds(commands) {
  return commands.map(function (c) {
    if (c.type === "parameterGesture") return (c.begin ? "begin " : "end ") + c.id;
    if (c.type === "parameterSet") return "set " + c.id + (c.gesture ? " gesture" : "");
    return c.type;
  });
}

function control(session, id) {
  return session.evaluate(function (target) {
    const e = document.getElementById(target);
    return e.type === "checkbox" ? e.checked : e.value;
  }, id);
}

describe("user changes", function () {
  const endings = [
    ["releasing on the slider", async function (session, track) { await session.page.mouse.up(); }],
    ["releasing outside the slider", async function (session, track) {
      await session.page.mouse.move(track.right + 400, track.y + 200, { steps: 2 });
      await session.page.mouse.up();
    }],
    ["the window losing focus", async function (session) {
      await session.evaluate(function () { window.dispatchEvent(new Event("blur")); });
    }]
  ];
  for (const [name, finish] of endings) {
    it("send one gesture around a slider drag ended by " + name, async function () {
      const session = await openRestored();
      const track = await sliderTrack(session, "smokeAmount");
      await session.page.mouse.move(track.left + track.width * 0.2, track.y);
      await session.page.mouse.down();
      await session.page.mouse.move(track.left + track.width * 0.5, track.y, { steps: 4 });
      await finish(session, track);
      // The slider's change on release saves the settings; that is no parameter command.
      const sent = kinds(await session.commands()).filter(function (k) { return k !== "state"; });
      assert.equal(sent[0], "begin smokeAmount");
      assert.equal(sent[sent.length - 1], "end smokeAmount");
      const middle = sent.slice(1, -1);
      assert.ok(middle.length >= 2 && middle.every(function (k) { return k === "set smokeAmount"; }), sent.join(", "));
      assert.ok((await session.commands("parameterSet")).every(function (c) { return c.gesture === false; }));
      await session.page.mouse.up();
      assert.equal((await session.commands("parameterGesture")).length, 2, "a later release ends nothing more");
      await session.close();
    });
  }

  it("send a single parameterSet with its own gesture for keys, checkboxes and selects", async function () {
    const session = await openRestored();
    await session.page.focus("#smokeAmount");
    await session.page.keyboard.press("ArrowRight");
    await session.page.click("#smokeOn");
    await openPanel(session, "Spectrum bars");
    await session.page.selectOption("#specPalette", "aurora");
    const sent = (await session.commands()).filter(function (c) { return c.type !== "state"; });
    const smokeStep = await session.evaluate(function () {
      const e = document.getElementById("smokeAmount");
      return Number(e.defaultValue) + Number(e.step);
    });
    assert.deepEqual(sent, [
      { type: "parameterSet", id: "smokeAmount", value: smokeStep, gesture: true },
      { type: "parameterSet", id: "smokeOn", value: true, gesture: true },
      { type: "parameterSet", id: "specPalette", value: "aurora", gesture: true }
    ]);
    await session.close();
  });

  it("send every keystroke of the tempo field, an empty field as 0, and a change that page code dispatches", async function () {
    const session = await openRestored();
    await openPanel(session, "BPM autopilot");
    await session.page.fill("#bpm", "");
    await session.clearCommands();
    await session.page.type("#bpm", "95");
    await session.page.fill("#bpm", "");
    const typed = (await session.commands("parameterSet")).map(function (c) { return c.value; });
    assert.deepEqual(typed, [9, 95, 0]);
    await session.clearCommands();
    await session.evaluate(function () {
      const bpm = document.getElementById("bpm");
      bpm.value = "132.5";
      bpm.dispatchEvent(new Event("change", { bubbles: true }));
    });
    assert.deepEqual(await session.commands("parameterSet"), [{ type: "parameterSet", id: "bpm", value: 132.5, gesture: true }]);
    await session.close();
  });

  it("switch the strobe off on Escape, also when it already is off", async function () {
    const session = await openRestored();
    await session.emit("host", { parameters: { strobe: true } });
    assert.deepEqual(await session.evaluate(function () { return [document.getElementById("strobe").checked, armed]; }), [true, true]);
    await session.page.keyboard.press("Escape");
    await session.page.keyboard.press("Escape");
    assert.deepEqual(await session.commands(), [
      { type: "parameterSet", id: "strobe", value: false, gesture: true },
      { type: "parameterSet", id: "strobe", value: false, gesture: true }]);
    assert.deepEqual(await session.evaluate(function () { return [document.getElementById("strobe").checked, armed, burstStart]; }), [false, false, -10]);
    await session.close();
  });
});

describe("processor values", function () {
  it("keep a value the user changed less than 180 ms ago and show the processor's value after that", async function () {
    const session = await openRestored();
    await session.page.focus("#smokeAmount");
    await session.page.keyboard.press("ArrowRight");
    const mine = await control(session, "smokeAmount");
    await session.run(100);
    await session.emit("host", { parameters: { smokeAmount: 0.9 } });
    assert.equal(await control(session, "smokeAmount"), mine);
    await session.run(100);
    await session.emit("host", { parameters: { smokeAmount: 0.9 } });
    assert.equal(await control(session, "smokeAmount"), "0.9");
    await session.close();
  });

  it("leave a slider alone while it is dragged, however long the drag lasts", async function () {
    const session = await openRestored();
    const track = await sliderTrack(session, "smokeSpeed");
    await session.page.mouse.move(track.left + track.width * 0.3, track.y);
    await session.page.mouse.down();
    await session.page.mouse.move(track.left + track.width * 0.6, track.y, { steps: 2 });
    const mine = await control(session, "smokeSpeed");
    await session.run(1000);
    await session.emit("host", { parameters: { smokeSpeed: 0.1 } });
    assert.equal(await control(session, "smokeSpeed"), mine);
    await session.page.mouse.up();
    await session.run(200);
    await session.emit("host", { parameters: { smokeSpeed: 0.1 } });
    assert.notEqual(await control(session, "smokeSpeed"), mine);
    await session.close();
  });

  it("write every kind of value without sending anything back or saving", async function () {
    const session = await openRestored();
    const values = defaultParameters({ drift: 1.7999999523162842, laserOn: true, cloudMode: "billow", grid: "0", bpm: 98.5, beatOffset: -3.25, s3EyeX: 0.13 });
    await session.emit("host", { parameters: values });
    assert.deepEqual(
      await session.evaluate(function () {
        return ["drift", "laserOn", "cloudMode", "grid", "bpm", "beatOffset", "s3EyeX"].map(function (id) {
          const e = document.getElementById(id);
          return e.type === "checkbox" ? e.checked : e.value;
        });
      }),
      ["1.8", true, "billow", "0", "98.5", "-3.25", "0.13"]);
    assert.deepEqual(await session.commands(), []);
    await session.emit("host", { parameters: { laserOn: false } });
    assert.deepEqual([await control(session, "laserOn"), await control(session, "drift")], [false, "1.8"],
      "a partial object leaves the others untouched");
    await session.close();
  });

  it("arm and disarm the strobe as the processor's value changes", async function () {
    const session = await openRestored();
    const steps = [[true, [true, true]], [true, [true, true]], [false, [false, false]]];
    for (const [value, expected] of steps) {
      await session.evaluate(function () { burstStart = 5; });
      await session.emit("host", { parameters: { strobe: value } });
      const state = await session.evaluate(function () { return [document.getElementById("strobe").checked, armed, burstStart]; });
      assert.deepEqual(state.slice(0, 2), expected);
      assert.equal(state[2], value ? 5 : -10);
    }
    await session.close();
  });

  it("take a parameterSnapshot at once: it ends gestures, overrides recent changes and saves", async function () {
    const session = await openRestored();
    await session.page.click("#smokeOn");
    const track = await sliderTrack(session, "smokeAmount");
    await session.page.mouse.move(track.left + track.width * 0.2, track.y);
    await session.page.mouse.down();
    await session.page.mouse.move(track.left + track.width * 0.7, track.y, { steps: 2 });
    await session.clearCommands();
    await session.emit("parameterSnapshot", defaultParameters({ smokeOn: false, smokeAmount: 0.25 }));
    assert.deepEqual(await session.evaluate(function () {
      return [document.getElementById("smokeOn").checked, document.getElementById("smokeAmount").value, uiGestures.size, uiPending.size];
    }), [false, "0.25", 0, 0]);
    const sent = await session.commands();
    assert.deepEqual(kinds(sent), ["end smokeAmount", "state"]);
    assert.equal(sent[1].data.settings.smokeAmount, "0.25");
    await session.page.mouse.up();
    assert.deepEqual(kinds(await session.commands()).filter(function (k) { return k !== "state"; }), ["end smokeAmount"],
      "the release ends nothing further");
    await session.close();
  });
});
