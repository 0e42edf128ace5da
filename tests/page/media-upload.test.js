// Storing a file in a native media slot: commands, chunk sizes, the 160 MiB
// limit, failures and a newer upload into the same slot.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch } = require("./support/harness");
const { STORE_FAILED, openMediaPage, waitFor, status, mediaCommands, withoutSeq } = require("./support/media");

const LIMIT = 167772160;
const CHUNK_TEXT = 699052;

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

describe("uploading into a slot", function () {
  // One page for the whole group; each case starts from a clean slate.
  let session;
  before(async function () { session = await openMediaPage(browser); });
  after(async function () { await session.close(); });
  const fresh = function () {
    return session.evaluate(function () {
      Object.assign(window.__acks, { auto: true, keepData: true, refuse: null, counts: {}, chunks: [] });
      window.__korvanelBridge.commands.length = 0;
      document.documentElement.setAttribute("lang", "en");
      notice("");
    });
  };

  const sizes = [
    [1, [4]],
    [524288, [CHUNK_TEXT]],
    [524289, [CHUNK_TEXT, 4]],
    [LIMIT, new Array(320).fill(CHUNK_TEXT)]
  ];
  for (const [size, chunks] of sizes) {
    it("sends " + size + " bytes as " + chunks.length + " acknowledged chunks, then the disk search", async function () {
      await fresh();
      await session.evaluate(function (small) { window.__acks.keepData = small; }, size < 1e6);
      const stored = await session.evaluate(function (n) {
        const bytes = new Uint8Array(n);
        if (n < 1e6) for (let i = 0; i < n; i++) bytes[i] = (i * 7) % 251;
        return uploadMedia("bg", new Blob([bytes], { type: "video/mp4" }), "clip.mp4", 4321);
      }, size);
      assert.equal(stored, true);
      const sent = await mediaCommands(session);
      assert.deepEqual(withoutSeq(sent), [
        { type: "mediaBegin", slot: "bg", mime: "video/mp4", name: "clip.mp4", size: size },
        ...chunks.map(function (length) { return { type: "mediaChunk", slot: "bg", length: length }; }),
        { type: "mediaEnd", slot: "bg" },
        { type: "mediaLocate", slot: "bg", name: "clip.mp4", size: 4321 }
      ]);
      const seqs = sent.filter(function (c) { return "seq" in c; }).map(function (c) { return c.seq; });
      assert.equal(new Set(seqs).size, seqs.length);
      if (size < 1e6) {
        const same = await session.evaluate(function (n) {
          const joined = window.__acks.chunks.map(atob).join("");
          if (joined.length !== n) return false;
          for (let i = 0; i < n; i++) if (joined.charCodeAt(i) !== (i * 7) % 251) return false;
          return true;
        }, size);
        assert.ok(same, "the chunks join to the file's bytes");
      }
      assert.equal(await session.evaluate(function () { return mediaUploadBusy(); }), false);
    });
  }

  it("sends only mediaClear and mediaLocate for one byte over 160 MiB", async function () {
    await fresh();
    const stored = await session.evaluate(function (n) {
      return uploadMedia("bg", new Blob([new Uint8Array(n)], { type: "video/mp4" }), "huge.mp4", n);
    }, LIMIT + 1);
    assert.equal(stored, false);
    assert.deepEqual(await mediaCommands(session), [
      { type: "mediaClear", slot: "bg" },
      { type: "mediaLocate", slot: "bg", name: "huge.mp4", size: LIMIT + 1 }
    ]);
  });

  // Three chunks; `refuse` decides the answer to each command (its type and
  // how many of that type came so far); `wait` jumps the clock past the
  // acknowledgement time-out, `forget` empties the acknowledgement table.
  const failures = [
    { name: "a rejected mediaBegin", refuse: "c.type === 'mediaBegin' ? 'reject' : ''", sent: ["mediaBegin"] },
    { name: "a rejected second chunk", refuse: "c.type === 'mediaChunk' && n === 2 ? 'reject' : ''", sent: ["mediaBegin", "mediaChunk", "mediaChunk"] },
    { name: "a rejected mediaEnd", refuse: "c.type === 'mediaEnd' ? 'reject' : ''", sent: ["mediaBegin", "mediaChunk", "mediaChunk", "mediaChunk", "mediaEnd"] },
    { name: "an unanswered chunk", refuse: "c.type === 'mediaChunk' ? 'silent' : ''", sent: ["mediaBegin", "mediaChunk"], wait: 60001 },
    {
      name: "acknowledgements forgotten by a prepared export", refuse: "c.type === 'mediaChunk' ? 'silent' : ''",
      sent: ["mediaBegin", "mediaChunk"], forget: true, wait: 61001
    },
    { name: "a rejected chunk in German", refuse: "c.type === 'mediaChunk' ? 'reject' : ''", sent: ["mediaBegin", "mediaChunk"], german: true }
  ];
  for (const failure of failures) {
    it("stops at " + failure.name + " without mediaEnd or mediaLocate after it", async function () {
      await fresh();
      await session.evaluate(function (args) {
        window.__acks.refuse = new Function("c", "n", "return " + args.refuse);
        if (args.german) { $("language").value = "de"; $("language").dispatchEvent(new Event("change")); }
        window.__upload = uploadMedia("bg", new Blob([new Uint8Array(2 * 524288 + 1)]), "clip.webm");
      }, failure);
      // The time-outs start when the chunk is sent; the paused clock must not
      // jump before that, or they would wait for good.
      if (failure.wait) {
        await waitFor(session, function () {
          return window.__korvanelBridge.commands.some(function (c) { return c.payload && c.payload.type === "mediaChunk"; });
        }, "the first chunk to be sent");
      }
      if (failure.forget) await session.evaluate(function () { resetAcks(); });
      if (failure.wait) await session.page.clock.fastForward(failure.wait);
      assert.equal(await session.evaluate(function () { return window.__upload; }), false);
      assert.deepEqual((await mediaCommands(session)).map(function (c) { return c.type; }), failure.sent);
      assert.equal(await status(session), failure.german ? "Die Datei konnte nicht im Plugin gespeichert werden und wird nicht gemerkt." : STORE_FAILED);
      assert.equal(await session.evaluate(function () { return mediaUploadBusy(); }), false);
    });
  }

  it("stops an older upload into the same slot once a newer one began, and leaves other slots alone", async function () {
    await fresh();
    const seq = await session.evaluate(function () { return sequence; });
    await session.evaluate(function () {
      window.__acks.auto = false;
      window.__older = uploadMedia("bg", new Blob([new Uint8Array(3 * 524288).fill(65)]), "older.webm");
    });
    const answer = function (seq) { return session.emit("chunkAck", { seq: seq, ok: true, message: "" }); };
    await answer(seq);
    await waitFor(session, function () { return window.__korvanelBridge.commands.length >= 2; }, "the older upload's first chunk");
    await session.evaluate(function () {
      window.__logo = uploadMedia("logo", new Blob([new Uint8Array(10).fill(67)], { type: "image/png" }), "logo.png");
      window.__newer = uploadMedia("bg", new Blob([new Uint8Array(2 * 524288).fill(66)]), "newer.webm");
      window.__acks.auto = true;
    });
    assert.equal(await session.evaluate(function () { return mediaUploadBusy(); }), true);
    for (const next of [seq + 1, seq + 2, seq + 3]) await answer(next);
    const results = await session.evaluate(async function () { return [await window.__older, await window.__logo, await window.__newer]; });
    assert.deepEqual(results, [false, true, true]);
    const bg = (await mediaCommands(session)).filter(function (c) { return c.slot === "bg"; });
    const newerBegin = bg.findIndex(function (c) { return c.type === "mediaBegin" && c.name === "newer.webm"; });
    assert.deepEqual(bg.slice(newerBegin + 1).map(function (c) { return c.type + (c.head ? ":" + c.head : ""); }),
      ["mediaChunk:QkJCQkJC", "mediaChunk:QkJCQkJC", "mediaEnd", "mediaLocate"]);
    assert.notEqual(await status(session), STORE_FAILED);
  });
});
