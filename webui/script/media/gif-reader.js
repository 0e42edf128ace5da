// The page's own GIF decoder, for web engines without an image decoder (the
// editor's web view on Linux has none). It reads the file's structure once,
// then composes frames on demand into one picture of the GIF's size, the way
// browsers show them: partial frames drawn over what was there, transparent
// pixels left alone, and each frame's disposal (keep, clear its rectangle,
// or restore what was under it) applied before the next frame. Only the
// file, that one picture and the area a "restore" frame covers are held, so
// a GIF of 1500 frames costs no more memory than one of two. Going forward
// composes the frames in between; going back starts again from frame 0.

var GIF_METADATA_ERROR = "Failed to retrieve track metadata.";
// What the page composes and checks, so that a small file cannot make it
// allocate gigabytes or decode for minutes: the picture and any one frame
// at most 2^25 pixels (8192 x 4096), all frames together at most 2^31.
var GIF_MAX_AREA = 1 << 25;
var GIF_MAX_TOTAL_AREA = 2147483648;
var GIF_CHECK_SLICE = 1 << 22;   // pixels checked between two turns of the event loop

function gifBrokenFrame(index) {
  return new Error("Unexpected end of image. Request for frame index " + index + " can't be satisfied.");
}

function gifLe16(bytes, at) {
  return bytes[at] | (bytes[at + 1] << 8);
}

// The position after the data sub-blocks starting at `at` (after their
// zero terminator), or -1 when the file ends inside them.
function gifSkipBlocks(bytes, at) {
  let pos = at;
  while (pos < bytes.length) {
    const size = bytes[pos];
    if (size === 0) return pos + 1;
    pos += size + 1;
  }
  return -1;
}

// The file's structure: the picture's size and, per frame, its rectangle,
// palette (offset and colour count into `bytes`), transparent index (-1 for
// none), disposal, delay in microseconds (0 when none is given), LZW code
// size and where its data sub-blocks start. A file cut inside a frame's
// data keeps that frame (marked `cut`), as browsers count it; a file cut
// before its first frame, or that is no GIF, is refused.
function gifParse(bytes) {
  const signature = String.fromCharCode.apply(null, bytes.subarray(0, 6));
  if (bytes.length < 13 || (signature !== "GIF87a" && signature !== "GIF89a")) throw new Error(GIF_METADATA_ERROR);
  const screenWidth = gifLe16(bytes, 6);
  const screenHeight = gifLe16(bytes, 8);
  const flags = bytes[10];
  let pos = 13;
  let palette = -1;
  let colours = 0;
  if (flags & 0x80) {
    colours = 1 << ((flags & 7) + 1);
    palette = pos;
    pos += 3 * colours;
    if (pos > bytes.length) throw new Error(GIF_METADATA_ERROR);
  }
  const frames = [];
  let control = null;
  let complete = false;
  while (pos < bytes.length) {
    const introducer = bytes[pos];
    if (introducer === 0x3b) {
      complete = true;
      break;
    }
    if (introducer === 0x21) {
      if (pos + 1 >= bytes.length) break;
      const label = bytes[pos + 1];
      const blocks = pos + 2;
      if (label === 0xf9 && blocks + 4 < bytes.length && bytes[blocks] >= 4) {
        const packed = bytes[blocks + 1];
        const disposal = (packed >> 2) & 7;
        control = {
          // Some encoders write 4 for "restore what was under it"; browsers read it so.
          disposal: disposal === 4 ? 3 : disposal,
          delay: gifLe16(bytes, blocks + 2) * 10000,
          transparent: packed & 1 ? bytes[blocks + 4] : -1
        };
      }
      pos = gifSkipBlocks(bytes, blocks);
      if (pos < 0) break;
      continue;
    }
    if (introducer !== 0x2c || pos + 10 > bytes.length) break;
    const frameFlags = bytes[pos + 9];
    const frame = {
      x: gifLe16(bytes, pos + 1), y: gifLe16(bytes, pos + 3), w: gifLe16(bytes, pos + 5), h: gifLe16(bytes, pos + 7),
      interlaced: (frameFlags & 0x40) !== 0, palette: palette, colours: colours,
      transparent: control ? control.transparent : -1, disposal: control ? control.disposal : 0, delay: control ? control.delay : 0,
      codeSize: 0, data: 0, cut: false
    };
    pos += 10;
    if (frameFlags & 0x80) {
      frame.colours = 1 << ((frameFlags & 7) + 1);
      frame.palette = pos;
      pos += 3 * frame.colours;
      if (pos > bytes.length) break;
    }
    control = null;
    frames.push(frame);
    // One frame more than the page animates is enough to refuse the file.
    if (frames.length > GIF_MAX_FRAMES) break;
    if (pos >= bytes.length) {
      frame.cut = true;
      break;
    }
    frame.codeSize = bytes[pos];
    frame.data = pos + 1;
    pos = gifSkipBlocks(bytes, frame.data);
    if (pos < 0) {
      frame.cut = true;
      break;
    }
  }
  if (!frames.length && !complete) throw new Error(GIF_METADATA_ERROR);
  // A first frame larger than the screen widens the picture, as browsers do.
  const first = frames[0];
  const width = first ? Math.max(screenWidth, first.x + first.w) : screenWidth;
  const height = first ? Math.max(screenHeight, first.y + first.h) : screenHeight;
  let total = 0;
  for (const frame of frames) {
    if (frame.w * frame.h > GIF_MAX_AREA) throw new Error(GIF_METADATA_ERROR);
    total += frame.w * frame.h;
  }
  if (width * height > GIF_MAX_AREA || total > GIF_MAX_TOTAL_AREA) throw new Error(GIF_METADATA_ERROR);
  return { width: width, height: height, frames: frames };
}

// The LZW tables, shared by every decode (the page decodes one frame at a time).
var gifPrefix = new Uint16Array(4096);
var gifSuffix = new Uint8Array(4096);
var gifFirst = new Uint8Array(4096);
var gifStack = new Uint8Array(4097);

// Decodes frame `index` of `reader`; draws it into `pixels` (RGBA of the
// picture) unless that is null, which only checks that it decodes. Pixels
// outside the picture and transparent ones are skipped; a frame whose data
// ends before its last pixel, or holds a code it cannot have, is broken.
function gifDecodeFrame(reader, index, pixels) {
  const bytes = reader.bytes;
  const f = reader.frames[index];
  const total = f.w * f.h;
  if (f.cut || f.codeSize < 1 || f.codeSize > 8) throw gifBrokenFrame(index);
  if (total === 0) return;
  const W = reader.width;
  const H = reader.height;
  const transparent = f.transparent;
  const palette = f.palette;
  const colours = f.colours;
  // Interlaced frames store their rows in four passes.
  let rows = null;
  if (f.interlaced) {
    rows = new Int32Array(f.h);
    let k = 0;
    for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]]) for (let y = start; y < f.h; y += step) rows[k++] = y;
  }
  let done = 0;
  let column = 0;
  let row = 0;
  let target = -1;
  const rowStart = function () {
    const y = f.y + (rows ? rows[row] : row);
    target = y < H ? (y * W + f.x) * 4 : -1;
  };
  rowStart();

  const clear = 1 << f.codeSize;
  const end = clear + 1;
  let size = f.codeSize + 1;
  let next = end + 1;
  let previous = -1;
  let block = f.data;
  let blockEnd = f.data;
  let buffer = 0;
  let bits = 0;
  for (;;) {
    while (bits < size) {
      if (block >= blockEnd) {
        const length = bytes[blockEnd];
        if (!length || blockEnd >= bytes.length) throw gifBrokenFrame(index);
        block = blockEnd + 1;
        blockEnd = block + length;
      }
      buffer |= bytes[block++] << bits;
      bits += 8;
    }
    const code = buffer & ((1 << size) - 1);
    buffer >>>= size;
    bits -= size;
    if (code === clear) {
      size = f.codeSize + 1;
      next = end + 1;
      previous = -1;
      continue;
    }
    if (code === end) throw gifBrokenFrame(index);
    let depth = 0;
    if (previous < 0) {
      // The first code after a clear is a colour of its own.
      if (code > end) throw gifBrokenFrame(index);
      gifStack[depth++] = code;
      // Counted as if it took a table slot: with a code size of 1 the first
      // free code already needs the next width (browsers read such files).
      if (next === 1 << size && size < 12) size++;
    } else {
      let walk = code;
      if (code === next && next < 4096) {
        // A code not in the table yet: the previous string and its own first colour.
        gifStack[depth++] = previous < clear ? previous : gifFirst[previous];
        walk = previous;
      } else if (code > next || code >= 4096) {
        throw gifBrokenFrame(index);
      }
      while (walk > end) {
        gifStack[depth++] = gifSuffix[walk];
        walk = gifPrefix[walk];
      }
      gifStack[depth++] = walk;
      if (next < 4096) {
        gifPrefix[next] = previous;
        gifSuffix[next] = walk;
        gifFirst[next] = previous < clear ? previous : gifFirst[previous];
        next++;
        if (next === 1 << size && size < 12) size++;
      }
    }
    previous = code;
    // The string comes off the stack last character first.
    while (depth > 0) {
      const colour = gifStack[--depth];
      if (pixels && target >= 0 && colour !== transparent) {
        const x = f.x + column;
        if (x < W) {
          const at = target + column * 4;
          if (palette >= 0 && colour < colours) {
            const from = palette + colour * 3;
            pixels[at] = bytes[from];
            pixels[at + 1] = bytes[from + 1];
            pixels[at + 2] = bytes[from + 2];
          } else {
            pixels[at] = 0;
            pixels[at + 1] = 0;
            pixels[at + 2] = 0;
          }
          pixels[at + 3] = 255;
        }
      }
      if (++done === total) return;
      if (++column === f.w) {
        column = 0;
        row++;
        rowStart();
      }
    }
  }
}

// Clears (alpha 0) or restores the rectangle of frame `f`, clipped to the picture.
function gifRect(reader, f) {
  const x0 = Math.min(f.x, reader.width);
  const y0 = Math.min(f.y, reader.height);
  return { x: x0, y: y0, w: Math.min(f.x + f.w, reader.width) - x0, h: Math.min(f.y + f.h, reader.height) - y0 };
}

function gifCopyRect(from, fromWidth, fromX, fromY, to, toWidth, toX, toY, w, h) {
  for (let y = 0; y < h; y++) {
    const start = ((fromY + y) * fromWidth + fromX) * 4;
    to.set(from.subarray(start, start + w * 4), ((toY + y) * toWidth + toX) * 4);
  }
}

function gifDispose(reader, f) {
  const pixels = reader.picture.data;
  const r = gifRect(reader, f);
  if (f.disposal === 2) {
    for (let y = r.y; y < r.y + r.h; y++) pixels.fill(0, (y * reader.width + r.x) * 4, (y * reader.width + r.x + r.w) * 4);
  } else if (f.disposal === 3 && reader.saved) {
    gifCopyRect(reader.saved, r.w, 0, 0, pixels, reader.width, r.x, r.y, r.w, r.h);
  }
}

// Composes the picture up to frame `index`; returns it (an ImageData).
function gifCompose(reader, index) {
  if (!reader.picture) reader.picture = new ImageData(Math.max(1, reader.width), Math.max(1, reader.height));
  if (index < reader.at) {
    reader.picture.data.fill(0);
    reader.at = -1;
  }
  while (reader.at < index) {
    const k = reader.at + 1;
    if (k > 0) gifDispose(reader, reader.frames[k - 1]);
    const f = reader.frames[k];
    reader.saved = null;
    if (f.disposal === 3) {
      const r = gifRect(reader, f);
      reader.saved = new Uint8ClampedArray(r.w * r.h * 4);
      gifCopyRect(reader.picture.data, reader.width, r.x, r.y, reader.saved, r.w, 0, 0, r.w, r.h);
    }
    // A frame that fails leaves the picture to be composed again from the start.
    reader.at = Infinity;
    gifDecodeFrame(reader, k, reader.picture.data);
    reader.at = k;
  }
  return reader.picture;
}

// The page's own decoder as a GIF frame source (see gif.js): `count` frames;
// `measure()` checks every frame once and gives their seconds and the
// picture's size; `draw(index, ctx, width, height)` puts the composed frame
// over the whole canvas; `close()` lets the memory go.
function gifOwnSource(bytes) {
  const parsed = gifParse(bytes);
  const reader = { bytes: bytes, width: parsed.width, height: parsed.height, frames: parsed.frames, picture: null, saved: null, at: -1, work: null };
  return {
    count: reader.frames.length,
    reader: reader,
    // Checks every frame, giving the page a turn now and then.
    measure: async function () {
      let since = 0;
      for (let i = 0; i < reader.frames.length; i++) {
        gifDecodeFrame(reader, i, null);
        since += reader.frames[i].w * reader.frames[i].h;
        if (since >= GIF_CHECK_SLICE) {
          since = 0;
          await yieldTask();
        }
      }
      return {
        seconds: reader.frames.map(function (f) { return gifFrameSeconds(f.delay); }),
        width: Math.max(1, reader.width),
        height: Math.max(1, reader.height)
      };
    },
    draw: async function (index, ctx, width, height) {
      const picture = gifCompose(reader, index);
      if (picture.width === width && picture.height === height) {
        ctx.putImageData(picture, 0, 0);
        return;
      }
      if (!reader.work) {
        reader.work = document.createElement("canvas");
        reader.work.width = picture.width;
        reader.work.height = picture.height;
      }
      reader.work.getContext("2d").putImageData(picture, 0, 0);
      ctx.clearRect(0, 0, width, height);
      ctx.drawImage(reader.work, 0, 0, width, height);
    },
    close: function () {
      reader.picture = null;
      reader.saved = null;
      if (reader.work) reader.work.width = reader.work.height = 0;
      reader.work = null;
      reader.at = -1;
    }
  };
}
