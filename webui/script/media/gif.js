// Animated GIF backgrounds through the engine's image decoder: every frame's
// start time is read once, then the frame under the GIF's own clock is
// decoded onto an off-screen canvas whenever it changes. Engines without an
// image decoder show the first frame as a still picture.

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

// Decodes frame `index` over the whole canvas; one decode at a time. The
// canvas then holds a frame not yet uploaded (`fresh`).
function gifDecode(record, index) {
  record.busy = true;
  const decoding = record.dec.decode({ frameIndex: index }).then(function (result) {
    const frame = result.image;
    try {
      record.ctx.clearRect(0, 0, record.canvas.width, record.canvas.height);
      record.ctx.drawImage(frame, 0, 0, record.canvas.width, record.canvas.height);
    } finally {
      frame.close();
    }
    record.shown = index;
    record.fresh = true;
  });
  record.decoding = decoding.finally(function () {
    record.busy = false;
  });
  return record.decoding;
}

// Seconds of one frame: its duration, 0.1 s when it has none, at least 0.02 s.
function gifFrameSeconds(frame) {
  const micro = Number(frame.duration);
  return Math.max(0.02, micro > 0 ? micro / 1e6 : 0.1);
}

// Loads a GIF as the moving background. Resolves true when it became `media`,
// false when it was shown as a still picture instead; rejects on failure.
var loadGif = async function loadGif(file) {
  if (typeof ImageDecoder !== "function") {
    notice(tr("Animated GIFs are not supported here – the first frame is used.",
      "Animierte GIFs werden hier nicht unterstützt – es wird das erste Bild genutzt."));
    await loadFile(file, false, true);
    return false;
  }
  const dec = new ImageDecoder({ data: await file.arrayBuffer(), type: "image/gif" });
  let record = null;
  try {
    await dec.tracks.ready;
    await dec.completed;
    const count = dec.tracks.selectedTrack ? dec.tracks.selectedTrack.frameCount : 0;
    if (count < 2) {
      dec.close();
      await loadFile(file, false, true);
      return false;
    }
    if (count > GIF_MAX_FRAMES) throw new Error(tr("GIF has too many frames (max. 1500).", "GIF hat zu viele Bilder (max. 1500)."));
    const starts = [];
    let total = 0;
    let width = 1;
    let height = 1;
    for (let i = 0; i < count; i++) {
      const frame = (await dec.decode({ frameIndex: i })).image;
      starts.push(total);
      total += gifFrameSeconds(frame);
      if (i === count - 1) {
        width = frame.displayWidth || frame.codedWidth;
        height = frame.displayHeight || frame.codedHeight;
      }
      frame.close();
    }
    const scale = Math.min(1, PICTURE_SIDE / width, PICTURE_SIDE / height);
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(width * scale));
    canvas.height = Math.max(1, Math.round(height * scale));
    record = {
      kind: "gif", dec: dec, starts: starts, total: total, t: 0, shown: -1, busy: false, fresh: false,
      canvas: canvas, ctx: canvas.getContext("2d"), decoding: null
    };
  } catch (error) {
    dec.close();
    throw error;
  }
  clearMedia();
  media = record;
  await gifDecode(record, 0);
  return true;
};
