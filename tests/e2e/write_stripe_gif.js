// Writes the animated GIF the export end-to-end run uses as its background:
// 23 indices of 0.05 s each (a loop of 1.15 s, so pictures 1 s apart differ
// however fast the page draws), each showing its index in binary as five wide
// vertical stripes, white for 1 and dark grey for 0, under a grey top band.
// After the first frame each frame is a partial rectangle over the stripes
// that changed (drawn over what was there), and every fourth frame also
// puts a red block in a corner for its last 0.02 s, as a frame of its own
// with "restore what was under it" disposal (28 frames in all), so
// the picture is only right when the web view composes frames as browsers
// do. Prints each frame's index and seconds as JSON, [[index, seconds], ...].
// Usage: node write_stripe_gif.js OUT.gif
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { writeGif, pixelsOf } = require(path.join(__dirname, "..", "page", "support", "gif-writer.js"));

const WIDTH = 320;
const HEIGHT = 180;
const STRIPES = 5;
const FRAMES = 23;
const BAND = 20;               // the grey top band, never changed
const STRIPE = WIDTH / STRIPES;
const PALETTE = [[64, 64, 64], [255, 255, 255], [128, 128, 128], [255, 0, 0]];

function bit(index, stripe) {
  return (index >> (STRIPES - 1 - stripe)) & 1;
}

function frames() {
  const out = [{ index: 0, w: WIDTH, h: HEIGHT, delay: 5, pixels: pixelsOf(WIDTH, HEIGHT, function (x, y) { return y < BAND ? 2 : bit(0, Math.floor(x / STRIPE)); }) }];
  for (let k = 1; k < FRAMES; k++) {
    const changed = [];
    for (let s = 0; s < STRIPES; s++) if (bit(k, s) !== bit(k - 1, s)) changed.push(s);
    const first = Math.min(...changed);
    const last = Math.max(...changed);
    const x = first * STRIPE;
    const w = (last - first + 1) * STRIPE;
    // Stripes inside the rectangle that did not change are drawn in the
    // transparent index (the grey of the band), so what was there stays.
    out.push({
      index: k, x: x, y: BAND, w: w, h: HEIGHT - BAND, delay: 5, transparent: 2,
      pixels: pixelsOf(w, HEIGHT - BAND, function (px) {
        const s = Math.floor((x + px) / STRIPE);
        return changed.includes(s) ? bit(k, s) : 2;
      })
    });
    if (k % 4 === 0) {
      // A red block shown for this frame's time and then taken away again.
      out[out.length - 1].delay = 3;
      out.push({ index: k, x: 0, y: HEIGHT - 30, w: 30, h: 30, delay: 2, disposal: 3, pixels: pixelsOf(30, 30, function () { return 3; }) });
    }
  }
  return out;
}

const all = frames();
fs.writeFileSync(process.argv[2], writeGif({ width: WIDTH, height: HEIGHT, palette: PALETTE, frames: all }));
// Delays are in hundredths of a second.
process.stdout.write(JSON.stringify(all.map(function (frame) { return [frame.index, frame.delay / 100]; })) + "\n");
