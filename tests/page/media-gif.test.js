// Animated GIF backgrounds, through the engine's image decoder and through
// the page's own decoder (gif-reader.js), which the editor's web view on
// Linux uses for lack of one: timing, size, frame limits, broken files and
// the render clock on both paths, and the own decoder's frames against the
// engine's, pixel for pixel.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const { writeGif, pixelsOf } = require("./support/gif-writer");
const {
  LOADED, gifBytes, putFile, restoredPage: openRestored, waitFor, uploadsEnded, status, mediaCommands, withoutSeq
} = require("./support/media");

let browser;
before(async function () { browser = await launch(); });
after(async function () { await browser.close(); });

const DECODERS = [
  { name: "the engine's decoder", options: {}, imageDecoder: "function" },
  { name: "the page's own decoder", options: { imageDecoder: false }, imageDecoder: "undefined" }
];

const METADATA = "Failed to retrieve track metadata.";
const FRAME_1_CUT = "Unexpected end of image. Request for frame index 1 can't be satisfied.";

// Broken files, each refused with the same text on both paths. The frames
// of the cut files are 8 x 8 chequers, so every frame's data spans several
// bytes.
function brokenFiles() {
  const desc = {
    width: 8, height: 8, palette: [[255, 0, 0], [0, 0, 255]],
    frames: [0, 1, 2].map(function (k) { return { w: 8, h: 8, pixels: pixelsOf(8, 8, function (x, y) { return (x + y + k) % 2; }), delay: 10 }; })
  };
  // The first `count` frames, without the end of the file.
  const upTo = function (count) {
    return writeGif(Object.assign({}, desc, { frames: desc.frames.slice(0, count), trailer: false }));
  };
  const twoFrames = upTo(2);
  const short = desc.frames.slice();
  short[1] = Object.assign({}, short[1], { pixels: short[1].pixels.slice(0, 40) });
  return [
    { name: "no GIF at all", bytes: Buffer.from("GIF? No, only words in a file named like one."), text: METADATA },
    { name: "a file cut before its first frame", bytes: upTo(0), text: METADATA },
    { name: "a file cut inside its second frame's data", bytes: twoFrames.subarray(0, twoFrames.length - 4), text: FRAME_1_CUT },
    { name: "a file cut after its second frame's last pixel, before the end of its data", bytes: twoFrames.subarray(0, twoFrames.length - 1), text: FRAME_1_CUT },
    { name: "a second frame whose data ends before its last pixel", bytes: writeGif(Object.assign({}, desc, { frames: short })), text: FRAME_1_CUT },
    // 50 bytes asking for a picture of 16 GiB.
    {
      name: "a picture of 65535 x 65535", text: METADATA,
      bytes: writeGif({ width: 65535, height: 65535, palette: desc.palette, frames: [0, 1].map(function (k) { return { w: 1, h: 1, pixels: [k], delay: 10 }; }) })
    }
  ];
}

for (const decoder of DECODERS) {
  describe("GIF backgrounds through " + decoder.name, function () {
    function restoredPage() {
      return openRestored(browser, decoder.options);
    }

    function giveGif(session, key, bytes, name) {
      return putFile(session, key, bytes, name, "image/gif").then(function () {
        return session.evaluate(function (k) { return loadFile(window.__files[k], false); }, key);
      });
    }

    it("animates a GIF with each frame's duration, 0.1 s without one and at least 0.02 s", async function () {
      const session = await restoredPage();
      assert.equal(await session.evaluate(function () { return typeof ImageDecoder; }), decoder.imageDecoder);
      const bytes = gifBytes([0, 1, 5], { width: 4000, height: 100, frame: 1 });
      await giveGif(session, "gif", bytes, "anim.gif");
      const record = await session.evaluate(function () {
        return { kind: media.kind, starts: media.starts, total: media.total, shown: media.shown, size: [media.canvas.width, media.canvas.height], time: mediaTimeNow() };
      });
      assert.equal(record.kind, "gif");
      assert.deepEqual(record.starts.map(function (s) { return Math.round(s * 1000); }), [0, 100, 120]);
      assert.equal(Math.round(record.total * 1000), 170);
      assert.deepEqual([record.shown, record.size, record.time], [0, [2048, 51], 0.0001]);
      assert.equal(await status(session), "Loaded: anim.gif" + LOADED);
      // Frames in small steps until the GIF's own time reaches its second
      // frame, and no further: that frame's decode runs in real time, and a
      // frame past 0.12 s would ask for the third one instead.
      // 400 steps of 5 ms are twenty times the 0.1 s the first frame lasts.
      for (let step = 0; step < 400 && await session.evaluate(function () { return gifIndex(media, media.t); }) === 0; step++) await session.run(5);
      await waitFor(session, function () { return media.shown === 1; }, "the second frame");
      assert.ok(Math.abs(await session.evaluate(function () { return mediaTimeNow(); }) - 0.1001) < 1e-9);
      await uploadsEnded(session);
      const sent = await mediaCommands(session);
      assert.deepEqual(withoutSeq([sent[0], sent[sent.length - 1]]), [
        { type: "mediaBegin", slot: "bg", mime: "image/gif", name: "anim.gif", size: bytes.length },
        { type: "mediaLocate", slot: "bg", name: "anim.gif", size: bytes.length }
      ]);
      await session.close();
    });

    it("shows a one-frame GIF as a still picture stored as JPEG", async function () {
      const session = await restoredPage();
      await giveGif(session, "gif", gifBytes([5], { width: 40, height: 30, frame: 30 }), "still.gif");
      assert.deepEqual(await session.evaluate(function () { return [media, imageData.slice(0, 15), iw, ih]; }), [null, "data:image/jpeg", 40, 30]);
      await uploadsEnded(session);
      const begin = (await mediaCommands(session))[0];
      assert.deepEqual([begin.type, begin.mime, begin.name], ["mediaBegin", "image/jpeg", "still.gif"]);
      await session.close();
    });

    const counts = [[1500, "gif"], [1501, null]];
    for (const [count, kind] of counts) {
      it((kind ? "animates" : "refuses") + " a GIF of " + count + " frames", async function () {
        const session = await restoredPage();
        await giveGif(session, "gif", gifBytes(new Array(count).fill(2), { width: 1, height: 1, frame: 1 }), "many.gif");
        assert.equal(await session.evaluate(function () { return media && media.kind; }), kind);
        if (!kind) {
          assert.equal(await status(session), "Media could not be loaded: GIF has too many frames (max. 1500).");
          assert.deepEqual(await mediaCommands(session), []);
        }
        await uploadsEnded(session);
        await session.close();
      });
    }

    it("refuses broken files with the decoder's text, keeping the previous GIF and storing nothing", async function () {
      const session = await restoredPage();
      await giveGif(session, "keep", gifBytes([5, 5], { width: 8, height: 8, frame: 8 }), "keep.gif");
      await uploadsEnded(session);
      await session.evaluate(function () { window.__kept = media; });
      const broken = brokenFiles();
      const outcomes = [];
      for (const file of broken) {
        await session.clearCommands();
        await giveGif(session, "broken", file.bytes, "broken.gif");
        outcomes.push({
          name: file.name,
          status: await status(session),
          kept: await session.evaluate(function () { return media === window.__kept; }),
          sent: await mediaCommands(session)
        });
      }
      assert.deepEqual(outcomes, broken.map(function (file) {
        return { name: file.name, status: "Media could not be loaded: " + file.text, kept: true, sent: [] };
      }));
      // The kept GIF still draws its frames.
      assert.equal(await session.evaluate(async function () { await mediaSeek(0.06); return media.shown; }), 1);
      await session.close();
    });

    it("shows the frame for each rendered media time, going back and past the end of a loop", async function () {
      const session = await restoredPage();
      // Frames of 0.1, 0.2 and 0.3 s in red, green and blue.
      const colours = [[255, 0, 0], [0, 255, 0], [0, 0, 255]];
      const bytes = writeGif({
        width: 4, height: 2, palette: colours.concat([[0, 0, 0]]),
        frames: [10, 20, 30].map(function (delay, k) { return { w: 4, h: 2, pixels: pixelsOf(4, 2, function () { return k; }), delay: delay }; })
      });
      await giveGif(session, "gif", bytes, "clock.gif");
      await uploadsEnded(session);
      // Times as a render asks for them: the logged times of frames shown
      // live (start + 0.0001), times inside frames, backwards, and past one
      // loop of 0.6 s.
      const seeks = [[0.3001, 2], [0.1001, 1], [0.0001, 0], [0.35, 2], [0.2999, 1], [0.65, 0], [1.55, 2], [0.05, 0], [2.6, 1]];
      const seen = await session.evaluate(async function (times) {
        const uploaded = [];
        const texImage2D = gl.texImage2D;
        gl.texImage2D = function () {
          uploaded.push(arguments[arguments.length - 1] === media.canvas);
          return texImage2D.apply(this, arguments);
        };
        const out = [];
        try {
          for (const time of times) {
            uploaded.length = 0;
            await mediaSeek(time);
            const pixel = media.ctx.getImageData(3, 1, 1, 1).data;
            out.push([time, media.shown, Number(mediaTimeNow().toFixed(6)), Array.from(pixel.subarray(0, 3)), uploaded.slice()]);
          }
        } finally {
          gl.texImage2D = texImage2D;
        }
        return out;
      }, seeks.map(function (s) { return s[0]; }));
      const startOf = [0.0001, 0.1001, 0.3001];
      assert.deepEqual(seen, seeks.map(function ([time, index]) { return [time, index, startOf[index], colours[index], [true]]; }));
      await session.close();
    });
  });
}

describe("GIF backgrounds", function () {
  it("finds the frame for a time, wrapping into one loop", async function () {
    const session = await openPage(browser);
    const cases = [[0, 0], [0.0999, 0], [0.1, 1], [0.119, 1], [0.12, 2], [0.99, 3], [1, 0], [2.3, 2], [-1, 0], [-0.95, 0], [-0.5, 3], [-3.89, 1]];
    const found = await session.evaluate(function (times) {
      const record = { starts: [0, 0.1, 0.12, 0.5], total: 1 };
      return times.map(function (t) { return gifIndex(record, t); });
    }, cases.map(function (c) { return c[0]; }));
    assert.deepEqual(found, cases.map(function (c) { return c[1]; }));
    await session.close();
  });
});

// Colour indices that differ from pixel to pixel, the same on every run.
function noise(seed, colours) {
  let state = seed;
  return function () {
    state = (state * 1103515245 + 12345) & 0x7fffffff;
    return state % colours;
  };
}

function stripes(k, colours) {
  return function (x, y) { return (x * 3 + y * 5 + k) % colours; };
}

const PAL8 = [[255, 0, 0], [0, 0, 255], [0, 255, 0], [255, 255, 255], [255, 255, 0], [0, 255, 255], [255, 0, 255], [30, 30, 30]];
const PAL256 = pixelsOf(256, 1, function (i) { return [i, 255 - i, (i * 7) & 255]; });

function rect(x, y, w, h, fill, extra) {
  return Object.assign({ x: x, y: y, w: w, h: h, pixels: pixelsOf(w, h, fill), delay: 5 }, extra);
}

// GIFs the own decoder must compose as the engine does. Delays of none,
// 0.01 s and 2.5 s check the frame durations on the way.
const ORACLE_CASES = [
  {
    name: "partial frames kept, cleared and restored, restores in a row",
    gif: { width: 12, height: 10, palette: PAL8, frames: [
      rect(0, 0, 12, 10, stripes(0, 8), { delay: 0 }),
      rect(2, 1, 5, 4, stripes(1, 8), { disposal: 3, delay: 1 }),
      rect(4, 3, 6, 6, stripes(2, 8), { disposal: 2, delay: 250 }),
      rect(1, 5, 4, 3, stripes(3, 8), { disposal: 3 }),
      rect(3, 2, 3, 3, stripes(4, 8), { disposal: 3 }),
      rect(0, 0, 2, 2, stripes(5, 8), { disposal: 1 }),
      rect(5, 4, 4, 4, stripes(6, 8))
    ] }
  },
  {
    name: "transparent pixels, in the first frame too",
    gif: { width: 10, height: 8, palette: PAL8, frames: [
      rect(0, 0, 10, 8, stripes(0, 8), { transparent: 7 }),
      rect(2, 2, 6, 4, stripes(1, 8), { transparent: 0, disposal: 2 }),
      rect(1, 1, 8, 6, stripes(2, 8), { transparent: 3, disposal: 3 }),
      rect(0, 0, 10, 8, stripes(3, 8), { transparent: 5 }),
      rect(3, 0, 4, 8, stripes(4, 8), { transparent: 1, disposal: 1 })
    ] }
  },
  {
    name: "local palettes of other sizes",
    gif: { width: 9, height: 7, palette: PAL8, frames: [
      rect(0, 0, 9, 7, stripes(0, 2), { palette: [[10, 20, 30], [200, 100, 50]] }),
      rect(1, 1, 6, 5, stripes(1, 16), { palette: PAL256.slice(40, 56) }),
      rect(2, 0, 7, 7, noise(7, 256), { palette: PAL256, disposal: 2 }),
      rect(0, 2, 5, 5, stripes(2, 8))
    ] }
  },
  {
    name: "interlaced frames of every pass layout",
    gif: { width: 7, height: 13, palette: PAL8, frames: [1, 2, 3, 5, 8, 9, 13].map(function (h, k) {
      return rect(k % 3, 13 - h, 7 - (k % 3), h, noise(k + 1, 8), { interlace: true, disposal: k % 4 });
    }) }
  },
  {
    name: "noise reaching 12-bit codes, with the table reset and a full table kept",
    gif: { width: 96, height: 80, palette: PAL256, frames: [
      rect(0, 0, 96, 80, noise(11, 256)),
      rect(0, 0, 96, 80, noise(12, 256), { lzw: { deferredClear: true } }),
      rect(20, 10, 50, 60, noise(13, 4), { interlace: true, disposal: 3, transparent: 2, lzw: { deferredClear: true } }),
      rect(5, 5, 80, 70, noise(14, 256), { disposal: 2, lzw: { clearEvery: 100 } }),
      rect(0, 0, 96, 80, function (x) { return x; })
    ] }
  },
  {
    // Few colours make long strings: the table fills early, and its last
    // entries are used many times after.
    name: "a long frame of four colours going on with a full table",
    gif: { width: 200, height: 160, palette: PAL8.slice(0, 4), frames: [
      rect(0, 0, 200, 160, noise(15, 4), { lzw: { deferredClear: true } }),
      rect(0, 0, 200, 160, noise(16, 3), { lzw: { deferredClear: true } })
    ] }
  },
  {
    name: "a first frame larger than the screen",
    gif: { width: 6, height: 4, palette: PAL8, frames: [
      rect(2, 1, 7, 6, stripes(0, 8)),
      rect(5, 4, 6, 5, stripes(1, 8), { disposal: 2 }),
      rect(0, 0, 3, 3, stripes(2, 8), { disposal: 3 }),
      rect(4, 2, 5, 5, stripes(3, 8))
    ] }
  },
  {
    name: "frames hanging over the edge, cleared and restored",
    gif: { width: 10, height: 8, palette: PAL8, frames: [
      rect(0, 0, 10, 8, stripes(0, 8)),
      rect(7, 5, 6, 5, stripes(1, 8), { disposal: 3 }),
      rect(8, 0, 4, 10, stripes(2, 8), { disposal: 2 }),
      rect(12, 9, 3, 3, stripes(3, 8), { disposal: 2 }),
      rect(0, 6, 12, 4, stripes(4, 8), { disposal: 3 }),
      rect(1, 1, 2, 2, stripes(5, 8))
    ] }
  },
  {
    name: "colour indices beyond the palette",
    gif: { width: 4, height: 4, palette: [[255, 0, 0], [0, 255, 0]], frames: [
      rect(0, 0, 4, 4, function (x, y) { return x + 4 * y; }, { minCodeSize: 4 }),
      rect(1, 1, 3, 3, function (x, y) { return (x + 3 * y) % 8; }, { palette: [[1, 2, 3], [4, 5, 6], [7, 8, 9]], minCodeSize: 3 })
    ] }
  },
  {
    name: "disposal 4 taken as restoring, 5 to 7 as keeping",
    gif: { width: 6, height: 5, palette: PAL8, frames: [
      rect(0, 0, 6, 5, stripes(0, 8)),
      rect(1, 1, 3, 3, stripes(1, 8), { disposal: 4 }),
      rect(2, 0, 3, 2, stripes(2, 8), { disposal: 5 }),
      rect(0, 3, 4, 2, stripes(3, 8), { disposal: 6 }),
      rect(3, 2, 3, 3, stripes(4, 8), { disposal: 7 }),
      rect(0, 0, 2, 2, stripes(5, 8))
    ] }
  },
  {
    name: "two colours at a code size of 1",
    gif: { width: 30, height: 20, palette: [[0, 0, 0], [255, 255, 255]], frames: [
      rect(0, 0, 30, 20, noise(21, 2), { minCodeSize: 1 }),
      rect(3, 2, 20, 15, function (x, y) { return (x * y) % 3 === 0 ? 1 : 0; }, { minCodeSize: 1, disposal: 3 }),
      rect(0, 0, 30, 20, noise(22, 2), { minCodeSize: 1, lzw: { deferredClear: true } })
    ] }
  }
];

// In the page: each GIF read by the engine's decoder and by the page's own,
// the own decoder's frames drawn forward, then backward (each step back
// composes again from frame 0), then jumping, and compared with the engine's
// frame of that index. Reports the frame count, picture size and frame
// seconds each decoder gives, and the first differing pixel.
async function compareDecoders(list) {
  const results = [];
  for (const item of list) {
    results.push(await compareOne(item).catch(function (error) { return { name: item.name, error: String(error) }; }));
  }
  return results;

  async function compareOne(item) {
    const data = Uint8Array.from(atob(item.data), function (c) { return c.charCodeAt(0); });
    const dec = new ImageDecoder({ data: data, type: "image/gif" });
    await dec.tracks.ready;
    await dec.completed;
    const frames = [];
    for (let i = 0; i < dec.tracks.selectedTrack.frameCount; i++) {
      const frame = (await dec.decode({ frameIndex: i })).image;
      const rgba = new Uint8Array(frame.allocationSize({ format: "RGBA" }));
      await frame.copyTo(rgba, { format: "RGBA" });
      frames.push({ size: [frame.displayWidth, frame.displayHeight], seconds: gifFrameSeconds(frame.duration), rgba: rgba });
      frame.close();
    }
    dec.close();
    const count = frames.length;
    const engine = { frames: count, size: frames[count - 1].size, seconds: frames.map(function (f) { return f.seconds; }) };

    const source = gifOwnSource(data);
    const measured = await source.measure();
    const own = { frames: source.count, size: [measured.width, measured.height], seconds: measured.seconds };
    const canvas = document.createElement("canvas");
    canvas.width = measured.width;
    canvas.height = measured.height;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    const order = [];
    for (let i = 0; i < count; i++) order.push(i);
    for (let i = count - 1; i >= 0; i--) order.push(i);
    order.push(count - 1, 1, count - 1, 0);
    let mismatch = null;
    for (let step = 0; step < order.length && !mismatch; step++) {
      const index = order[step];
      await source.draw(index, ctx, canvas.width, canvas.height);
      const got = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      const want = frames[index].rgba;
      if (got.length !== want.length) {
        mismatch = { step: step, frame: index, lengths: [want.length, got.length] };
        break;
      }
      for (let p = 0; p < want.length; p++) {
        if (got[p] === want[p]) continue;
        const at = p - (p % 4);
        mismatch = {
          step: step, frame: index, x: (at / 4) % canvas.width, y: Math.floor(at / 4 / canvas.width),
          engine: Array.from(want.subarray(at, at + 4)), own: Array.from(got.subarray(at, at + 4))
        };
        break;
      }
    }
    source.close();
    return { name: item.name, engine: engine, own: own, mismatch: mismatch };
  }
}

describe("the page's own GIF decoder", function () {
  it("composes every frame as the engine's decoder does, forward, backward and jumping", async function () {
    const session = await openPage(browser);
    const found = await session.evaluate(compareDecoders, ORACLE_CASES.map(function (c) {
      return { name: c.name, data: writeGif(c.gif).toString("base64") };
    }));
    // The engine must read every frame: a case it stopped early in would
    // compare less than it claims.
    assert.deepEqual(found, found.map(function (result, i) {
      return {
        name: result.name,
        engine: Object.assign({}, result.engine, { frames: ORACLE_CASES[i].gif.frames.length }),
        own: result.engine,
        mismatch: null
      };
    }));
    await session.close();
  });

  // Small files that would cost gigabytes or minutes are refused before any
  // picture is made: the picture and each frame at most 2^25 pixels, all
  // frames together at most 2^31; reading stops one frame past 1500.
  it("refuses pictures and frames too large to compose and stops reading past 1500 frames", async function () {
    const session = await openPage(browser);
    const palette = [[255, 0, 0], [0, 0, 255]];
    // Frames declared larger than their data: only the descriptors matter here.
    const oneFrame = function (w, h, options) { return Object.assign({ w: w, h: h, pixels: new Array(Math.min(w * h, 4)).fill(0), delay: 5 }, options); };
    const cases = [
      ["a picture of 6000 x 6000", { width: 6000, height: 6000, palette: palette, frames: [oneFrame(1, 1), oneFrame(1, 1)] }],
      ["a frame of 10000 x 4000 in a small picture", { width: 8, height: 8, palette: palette, frames: [oneFrame(1, 1), oneFrame(10000, 4000, { x: 100 })] }],
      ["100 frames of 8000 x 4000", { width: 8, height: 8, palette: palette, frames: new Array(100).fill(0).map(function () { return oneFrame(8000, 4000, { x: 20 }); }) }],
      ["2000 frames", { width: 1, height: 1, palette: palette, frames: new Array(2000).fill(0).map(function () { return oneFrame(1, 1); }) }]
    ];
    const found = await session.evaluate(function (files) {
      return files.map(function (data) {
        try {
          return gifOwnSource(Uint8Array.from(atob(data), function (c) { return c.charCodeAt(0); })).count;
        } catch (error) {
          return error.message;
        }
      });
    }, cases.map(function (c) { return writeGif(c[1]).toString("base64"); }));
    await session.close();
    assert.deepEqual(found, [METADATA, METADATA, METADATA, 1501]);
  });
});
