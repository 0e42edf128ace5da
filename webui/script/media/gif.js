// Animated GIF backgrounds. The GIF is read by a frame source: the engine's
// image decoder where it has one, else the page's own decoder (gif-reader.js).
// Every frame's start time is read once, then the frame under the GIF's own
// clock is drawn onto an off-screen canvas whenever it changes.

var GIF_MAX_FRAMES = 1500;

// The frame shown at `time` (wrapped into one loop, negative times too): the
// last frame whose start is not after it.
function gifIndex(record, time) {
  const starts = record.starts;
  const total = record.total;
  let t = total > 0 ? time % total : 0;
  if (t < 0) t += total;
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (starts[middle] <= t) low = middle;
    else high = middle - 1;
  }
  return low;
}

// Draws frame `index` over the whole canvas; one decode at a time. The
// canvas then holds a frame not yet uploaded (`fresh`).
function gifDecode(record, index) {
  record.busy = true;
  const decoding = record.dec.draw(index, record.ctx, record.canvas.width, record.canvas.height).then(function () {
    record.shown = index;
    record.fresh = true;
  });
  record.decoding = decoding.finally(function () {
    record.busy = false;
  });
  return record.decoding;
}

// Seconds of one frame from its duration in microseconds: 0.1 s when it has
// none, at least 0.02 s.
function gifFrameSeconds(micro) {
  const value = Number(micro);
  return Math.max(0.02, value > 0 ? value / 1e6 : 0.1);
}

// The engine's image decoder as a frame source: `count` frames; `measure()`
// decodes every frame once for its duration and the last one's size;
// `draw(index, ctx, width, height)` decodes a frame over the whole canvas.
var gifEngineSource = async function gifEngineSource(bytes) {
  const dec = new ImageDecoder({ data: bytes, type: "image/gif" });
  try {
    await dec.tracks.ready;
    await dec.completed;
  } catch (error) {
    dec.close();
    throw error;
  }
  return {
    count: dec.tracks.selectedTrack ? dec.tracks.selectedTrack.frameCount : 0,
    measure: async function () {
      const seconds = [];
      let width = 1;
      let height = 1;
      for (let i = 0; i < this.count; i++) {
        const frame = (await dec.decode({ frameIndex: i })).image;
        seconds.push(gifFrameSeconds(frame.duration));
        if (i === this.count - 1) {
          width = frame.displayWidth || frame.codedWidth;
          height = frame.displayHeight || frame.codedHeight;
        }
        frame.close();
      }
      return { seconds: seconds, width: width, height: height };
    },
    draw: function (index, ctx, width, height) {
      return dec.decode({ frameIndex: index }).then(function (result) {
        const frame = result.image;
        try {
          ctx.clearRect(0, 0, width, height);
          ctx.drawImage(frame, 0, 0, width, height);
        } finally {
          frame.close();
        }
      });
    },
    close: function () {
      dec.close();
    }
  };
};

// Loads a GIF as the moving background. Resolves true when it became `media`,
// false when it was shown as a still picture instead or a newer choice
// (`current()` false) took over; rejects on failure.
var loadGif = async function loadGif(file, current, choice, stored) {
  current = current || function () { return true; };
  const bytes = new Uint8Array(await file.arrayBuffer());
  const source = typeof ImageDecoder === "function" ? await gifEngineSource(bytes) : gifOwnSource(bytes);
  let record = null;
  try {
    if (source.count < 2) {
      source.close();
      await loadFile(file, false, true, choice, stored);
      return false;
    }
    if (source.count > GIF_MAX_FRAMES) throw new Error(tr("GIF has too many frames (max. 1500).", "GIF hat zu viele Bilder (max. 1500)."));
    const measured = await source.measure();
    const starts = [];
    let total = 0;
    for (const seconds of measured.seconds) {
      starts.push(total);
      total += seconds;
    }
    const scale = Math.min(1, PICTURE_SIDE / measured.width, PICTURE_SIDE / measured.height);
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(measured.width * scale));
    canvas.height = Math.max(1, Math.round(measured.height * scale));
    record = {
      kind: "gif", dec: source, starts: starts, total: total, t: 0, shown: -1, busy: false, fresh: false,
      canvas: canvas, ctx: canvas.getContext("2d"), decoding: null
    };
    // The first frame is drawn before the GIF replaces the background: one
    // that cannot be drawn leaves the previous background in place.
    await gifDecode(record, 0);
  } catch (error) {
    source.close();
    throw error;
  }
  if (!current()) {
    source.close();
    return false;
  }
  clearMedia();
  media = record;
  return true;
};
