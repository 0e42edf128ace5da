// Writes GIF files for the tests, frame by frame as described, with a real
// LZW encoder: code sizes grow up to 12 bits, and a full code table is either
// reset with a clear code (what most encoders do) or kept without new entries
// (a "deferred clear", which decoders must accept too). Frames can be partial
// rectangles with any disposal, a transparent index, a local palette and
// interlaced rows.
"use strict";

function le16(value) {
  return [value & 255, (value >> 8) & 255];
}

// The smallest power-of-two table size (as the 3-bit size field) that holds
// `colours` entries.
function tableBits(colours) {
  let bits = 1;
  while ((1 << bits) < colours) bits++;
  return bits;
}

function paletteBytes(palette, bits) {
  const out = [];
  for (let i = 0; i < (1 << bits); i++) {
    const rgb = palette[i] || [0, 0, 0];
    out.push(rgb[0], rgb[1], rgb[2]);
  }
  return out;
}

// LZW codes of `indices` packed into bytes, least significant bit first.
// `options.deferredClear` keeps a full table instead of clearing it;
// `options.clearEvery` sends a clear code every that many codes.
function lzwEncode(indices, minCodeSize, options) {
  const opts = options || {};
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  const bytes = [];
  let buffer = 0;
  let bits = 0;
  let size = minCodeSize + 1;
  let next = end + 1;
  let dict = new Map();
  let emitted = 0;
  const put = function (code) {
    buffer |= code << bits;
    bits += size;
    while (bits >= 8) {
      bytes.push(buffer & 255);
      buffer >>>= 8;
      bits -= 8;
    }
    emitted++;
  };
  const reset = function () {
    put(clear);
    dict = new Map();
    size = minCodeSize + 1;
    next = end + 1;
    emitted = 0;
  };
  reset();
  if (indices.length === 0) {
    put(end);
    if (bits > 0) bytes.push(buffer & 255);
    return bytes;
  }
  let prefix = indices[0];
  for (let i = 1; i < indices.length; i++) {
    const c = indices[i];
    const key = prefix * 4096 + c;
    const known = dict.get(key);
    if (known !== undefined) {
      prefix = known;
      continue;
    }
    put(prefix);
    if (next < 4096) {
      dict.set(key, next++);
      if (next > (1 << size) && size < 12) size++;
    } else if (!opts.deferredClear) {
      reset();
    }
    if (opts.clearEvery && emitted >= opts.clearEvery) reset();
    prefix = c;
  }
  put(prefix);
  put(end);
  if (bits > 0) bytes.push(buffer & 255);
  return bytes;
}

function subBlocks(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; i += 255) {
    const block = bytes.slice(i, i + 255);
    out.push(block.length, ...block);
  }
  out.push(0);
  return out;
}

// Rows of a w x h frame in the order an interlaced GIF stores them.
function interlacedOrder(pixels, w, h) {
  const out = [];
  for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]]) {
    for (let y = start; y < h; y += step) out.push(...pixels.slice(y * w, (y + 1) * w));
  }
  return out;
}

// desc: { width, height, palette (global, [[r, g, b], ...]), background
// (its index, default 0), loop (default true), frames: [{ x, y, w, h, pixels (colour indices, row by row),
// palette (local), transparent (index), disposal (0-3), delay (1/100 s),
// interlace, lzw (encoder options), minCodeSize }], trailer (default true) }
function writeGif(desc) {
  const out = [...Buffer.from("GIF89a"), ...le16(desc.width), ...le16(desc.height)];
  if (desc.palette) {
    const bits = tableBits(desc.palette.length);
    out.push(0x80 | ((bits - 1) << 4) | (bits - 1), desc.background || 0, 0, ...paletteBytes(desc.palette, bits));
  } else {
    out.push(0, 0, 0);
  }
  if (desc.loop !== false) out.push(0x21, 0xff, 11, ...Buffer.from("NETSCAPE2.0"), 3, 1, 0, 0, 0);
  for (const frame of desc.frames) {
    const transparent = frame.transparent !== undefined;
    const packed = ((frame.disposal || 0) << 2) | (transparent ? 1 : 0);
    out.push(0x21, 0xf9, 4, packed, ...le16(frame.delay || 0), transparent ? frame.transparent : 0, 0);
    const x = frame.x || 0;
    const y = frame.y || 0;
    let flags = frame.interlace ? 0x40 : 0;
    const palette = frame.palette || desc.palette;
    const bits = tableBits(palette.length);
    if (frame.palette) flags |= 0x80 | (bits - 1);
    out.push(0x2c, ...le16(x), ...le16(y), ...le16(frame.w), ...le16(frame.h), flags);
    if (frame.palette) out.push(...paletteBytes(frame.palette, bits));
    const minCodeSize = frame.minCodeSize || Math.max(2, bits);
    const pixels = frame.interlace ? interlacedOrder(frame.pixels, frame.w, frame.h) : Array.from(frame.pixels);
    out.push(minCodeSize, ...subBlocks(lzwEncode(pixels, minCodeSize, frame.lzw)));
  }
  if (desc.trailer !== false) out.push(0x3b);
  return Buffer.from(out);
}

// A frame of `w` x `h` pixels whose colour index is `fill(x, y)`.
function pixelsOf(w, h, fill) {
  const pixels = new Array(w * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) pixels[y * w + x] = fill(x, y);
  return pixels;
}

module.exports = { writeGif, pixelsOf };
