// The preset bar: each factory preset sent as applyPreset with the values of
// the preset table (support/factory-preset-table.txt) over the defaults, the
// gestures and recent changes it ends first, the file buttons, the reset's
// question and the lock during a recording.
"use strict";

const { describe, it, before, after, beforeEach } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, openPage, readCatalogue } = require("./support/harness");

const TABLE_FILE = path.join(__dirname, "..", "support", "factory-preset-table.txt");

// [{ name, changes: { id: text as the table writes it } }], by index.
function readTable() {
  return fs.readFileSync(TABLE_FILE, "utf8").split("\n").filter(Boolean).map(function (line) {
    const match = /^(\d+)\. "([^"]+)": (.*)\.$/.exec(line);
    const changes = {};
    for (const item of match[3].split(", ")) {
      const [id, value] = item.split(" ");
      changes[id] = value;
    }
    return { index: Number(match[1]), name: match[2], changes: changes };
  });
}

// The value a parameter ends with: the table's where it names one, else the default.
function expectedValues(catalogue, changes) {
  const values = {};
  for (const row of catalogue) {
    const text = changes[row.id];
    if (text === undefined) values[row.id] = row.default;
    else if (row.kind === "bool") values[row.id] = text === "on";
    else if (row.kind === "choice") values[row.id] = text;
    else values[row.id] = Number(text);
  }
  return values;
}

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

let session;

// Commands other than the page settings' `state`.
async function sent(session) {
  return (await session.commands()).filter(function (c) { return c.type !== "state"; });
}

describe("the preset bar", function () {
  // One page for every case; each case starts with no commands recorded.
  before(async function () {
    session = await openPage(browser);
    await session.emit("restore", { settings: {}, media: {} });
  });
  after(async function () { await session.close({ discard: true }); });
  beforeEach(async function () { await session.clearCommands(); });

  it("send every preset's values, which over the defaults give exactly the table", async function () {
    const catalogue = readCatalogue();
    const table = readTable();
    assert.equal(table.length, 22);
    const options = await session.evaluate(function () {
      return Array.from(document.querySelectorAll("#factoryPreset option")).map(function (o) { return [o.value, o.textContent]; });
    });
    assert.deepEqual(options, table.map(function (row) { return [String(row.index), row.name]; }));

    for (const row of table) {
      await session.page.selectOption("#factoryPreset", String(row.index));
      assert.deepEqual(await sent(session), [], "choosing a preset sends nothing by itself");
      await session.page.focus("#applyFactory");
      await session.page.keyboard.press("Enter");
      const commands = await sent(session);
      assert.deepEqual(commands.map(function (c) { return c.type; }), ["applyPreset"], row.name);
      const parameters = commands[0].parameters;
      const named = Object.keys(parameters);
      assert.ok(named.length >= 50 && named.length <= 79, row.name + " names " + named.length);
      assert.equal(parameters.strobe, false, row.name);
      const effective = {};
      for (const spec of catalogue) effective[spec.id] = spec.id in parameters ? parameters[spec.id] : spec.default;
      assert.deepEqual(effective, expectedValues(catalogue, row.changes), row.name);
      await session.clearCommands();
    }
    assert.deepEqual(session.errors, []);
  });

  it("ends an open drag and forgets recent changes before applying", async function () {
    await session.evaluate(function () {
      document.getElementById("drift").dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
      const blur = document.getElementById("blur");
      blur.value = "1.5";
      blur.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await session.page.focus("#applyFactory");
    await session.page.keyboard.press("Enter");
    const kinds = (await sent(session)).map(function (c) {
      return c.type === "parameterGesture" ? (c.begin ? "begin " : "end ") + c.id : c.type + (c.id ? " " + c.id : "");
    });
    assert.deepEqual(kinds, ["begin drift", "parameterSet blur", "end drift", "applyPreset"]);

    // The user moved the blur slider a moment ago, yet the processor's next
    // values reach it at once.
    await session.emit("host", { playing: false, parameters: { blur: 1.1 } });
    assert.equal(await session.evaluate(function () { return document.getElementById("blur").value; }), "1.1");
  });

  it("save sends only savePreset; load ends open drags first", async function () {
    await session.evaluate(function () {
      document.getElementById("drift").dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    });
    await session.page.focus("#savePreset");
    await session.page.keyboard.press("Enter");
    await session.page.focus("#loadPreset");
    await session.page.keyboard.press("Enter");
    assert.deepEqual((await sent(session)).map(function (c) { return c.type + (c.id ? " " + c.id + " " + c.begin : ""); }),
      ["parameterGesture drift true", "savePreset", "parameterGesture drift false", "loadPreset"]);
  });

  for (const [language, question] of [["en", "Reset creative parameters to defaults?"], ["de", "Kreative Parameter auf Standardwerte zurücksetzen?"]]) {
    it("resets only after the user confirms (" + language + ")", async function () {
      const switchLanguage = function (lang) {
        const select = document.getElementById("language");
        select.value = lang;
        select.dispatchEvent(new Event("change"));
      };
      await session.evaluate(switchLanguage, language);
      const messages = [];
      const answer = function (accept) {
        session.page.once("dialog", function (dialog) {
          messages.push([dialog.type(), dialog.message()]);
          return accept ? dialog.accept() : dialog.dismiss();
        });
      };
      answer(false);
      await session.page.click("#resetAll");
      assert.deepEqual(await sent(session), [], "a cancelled question sends nothing");
      answer(true);
      await session.page.click("#resetAll");
      assert.deepEqual(await sent(session), [{ type: "resetParameters" }]);
      assert.equal(messages.length, 2);
      assert.equal(messages[0][0], "confirm");
      assert.ok(messages[0][1].startsWith(question + "\n"), messages[0][1]);
      assert.ok(messages[0][1].length > question.length + 10, "a second sentence about the pictures follows");
      await session.evaluate(switchLanguage, "en");
    });
  }

  it("do nothing while a recording or render runs, and come back after it", async function () {
    const buttons = ["applyFactory", "savePreset", "loadPreset", "resetAll"];
    const disabled = await session.evaluate(function (ids) {
      recording = true;
      lockRecording(true);
      const locked = ids.map(function (id) { return document.getElementById(id).disabled; });
      lockRecording(false);
      const unlocked = ids.map(function (id) { return document.getElementById(id).disabled; });
      // The flags alone also hold the buttons back.
      for (const flag of ["recording", "rendering"]) {
        recording = flag === "recording";
        rendering = flag === "rendering";
        for (const id of ids) document.getElementById(id).click();
      }
      recording = false;
      rendering = false;
      return [locked, unlocked];
    }, buttons);
    assert.deepEqual(disabled, [[true, true, true, true], [false, false, false, false]]);
    assert.deepEqual(await sent(session), []);
  });
});
