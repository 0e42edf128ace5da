// The offline render of an export: frame i of the video is the logged state
// at i / fps, drawn by the frame composer at the export size, encoded as a
// JPEG image and sent to the native exporter in segments of 300 frames. The
// JPEG bytes travel in acknowledged chunks of whole images, one send at a
// time; the render holds back while sends pile up or the native encoder has a
// queue, and every wait of it notices a cancel or a failed send at once.

var SEG_FRAMES = 300;
var BATCH_BYTES = 1500000;
var JPEG_QUALITY = 0.92;
var ENCODES_IN_FLIGHT = 6;
var SENDS_QUEUED = 3;
var ENCODER_QUEUE_LIMIT = 3;
var RENDER_CANCELLED = "__cancelled";
var RENDER_WATCH_MS = 50;          // how often a wait looks at renderCancel set from outside

// The running render's waits and sends (null while none runs).
var renderJob = null;

function sleep(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
}

// Resolves on the next message-channel task: pending events run first.
function yieldTask() {
  return new Promise(function (resolve) {
    const channel = new MessageChannel();
    channel.port1.onmessage = function () {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(0);
  });
}

function startRenderJob() {
  const job = { waiters: new Set(), chain: Promise.resolve(), outstanding: 0, stopped: false, watch: 0 };
  job.watch = setInterval(function () {
    if (renderCancel || sendError) wakeRender(job);
  }, RENDER_WATCH_MS);
  renderJob = job;
  return job;
}

function endRenderJob(job) {
  job.stopped = true;
  clearInterval(job.watch);
  wakeRender(job);
  if (renderJob === job) renderJob = null;
}

function wakeRender(job) {
  for (const waiter of Array.from(job.waiters)) waiter();
}

// Cancels the running render at its current wait.
function cancelRender() {
  renderCancel = true;
  if (renderJob) wakeRender(renderJob);
}

function renderCheck() {
  if (renderCancel) throw new Error(RENDER_CANCELLED);
  if (sendError) throw sendError;
}

// Awaits `promise`, unless the render is cancelled or a send fails first;
// then throws. Nothing stays attached to the job once the wait is over.
function renderWait(job, promise) {
  return new Promise(function (resolve, reject) {
    const waiter = function () {
      job.waiters.delete(waiter);
      resolve(undefined);
    };
    job.waiters.add(waiter);
    Promise.resolve(promise).then(function (value) {
      job.waiters.delete(waiter);
      resolve(value);
    }, function (error) {
      job.waiters.delete(waiter);
      reject(error);
    });
  }).then(function (value) {
    renderCheck();
    return value;
  });
}

// Queues one acknowledged send behind the previous one. The first failure
// is kept in sendError and stops every later send of the chain.
function queueSend(job, sendNow) {
  job.outstanding++;
  job.chain = job.chain.then(function () {
    if (job.stopped) throw new Error(RENDER_CANCELLED);
    return sendNow();
  }).then(function () {
    job.outstanding--;
  }, function (error) {
    job.outstanding--;
    if (renderJob === job && !sendError) {
      sendError = error instanceof Error ? error : new Error(String(error));
      wakeRender(job);
    }
    throw error;
  });
  // The failure is reported through sendError; the chain itself is awaited at the end.
  job.chain.catch(function () {});
}

function encodeOutput() {
  return new Promise(function (resolve) {
    output.toBlob(resolve, "image/jpeg", JPEG_QUALITY);
  });
}

// Adds one encoded frame to the current chunk and sends what is complete:
// a chunk of at least BATCH_BYTES, or the rest of a segment with its end.
// (Async functions are declared as `var`: only plain function declarations
// become page-wide names.)
var consumeFrame = async function (job, entry) {
  const image = await renderWait(job, entry.image);
  if (!image) throw new Error("JPEG encoding failed");
  job.batch.push(image);
  job.batchBytes += image.size;
  job.segmentBytes += image.size;
  const seg = Math.floor(entry.i / SEG_FRAMES);
  const endsSegment = (entry.i + 1) % SEG_FRAMES === 0 || entry.i === job.frames - 1;
  if (job.batchBytes >= BATCH_BYTES || endsSegment) {
    const chunk = new Blob(job.batch, { type: "image/jpeg" });
    job.batch = [];
    job.batchBytes = 0;
    queueSend(job, function () { return sendChunk(chunk, seg); });
  }
  if (endsSegment) {
    const fields = { seg: seg, frames: entry.i - seg * SEG_FRAMES + 1, bytes: job.segmentBytes };
    job.segmentBytes = 0;
    queueSend(job, function () { return sendAck("segmentEnd", fields); });
  }
  while (job.outstanding >= SENDS_QUEUED) {
    renderCheck();
    await renderWait(job, sleep(4));
  }
};

// What the render has to say after its own words and the exporter's of
// the same export (the background video broke for good while rendering),
// as a message for `notice`; null when nothing.
var renderNote = null;

// `message` with the render's note after it.
function withRenderNote(message, note) {
  if (!note) return message;
  return function () { return (typeof message === "function" ? message() : message) + " " + note(); };
}

// The exporter's message `text` (written by the native side in English) as
// the status line shows it: with the render's note after it, both in the
// page's language.
function exportNotice(text) {
  if (!renderNote) return text;
  return withRenderNote(function () { return typeof localize === "function" ? localize(text, tr("en", "de"), true) : text; }, renderNote);
}

// The render's progress as a message for `notice`: the figures of this
// moment, said in the page's language.
function progressMessage(done, total, fps, height, startedMs) {
  const secs = (performance.now() - startedMs) / 1000;
  const speed = done / Math.max(0.001, secs);
  const minutes = Math.ceil(Math.max(0, (total - done) / speed) / 60);
  const percent = Math.floor(done * 100 / total);
  const capped = recCapped;
  return function () {
    const text = tr(
      "Rendering video " + height + "p · " + fps + " fps — frame " + done + " / " + total + " (" + percent + "%) · " +
        speed.toFixed(1) + " fps · about " + minutes + " min left. Keep the window open.",
      "Video wird gerendert " + height + "p · " + fps + " fps — Bild " + done + " / " + total + " (" + percent + "%) · " +
        speed.toFixed(1) + " Bilder/s · noch ca. " + minutes + " Min. Fenster geöffnet lassen.");
    return capped ? text + " " + frameLogFullText() : text;
  };
}

// Once the background video broke for good: the render's note says from
// which frame on the export shows its last right picture.
function noteMediaFault(frame) {
  if (renderNote || typeof mediaRenderFault !== "function" || !mediaRenderFault()) return;
  renderNote = function () { return mediaRenderFaultText(frame); };
}

// Calls a hook of the background media area when it exists. Leaving the
// render must never stop half-way, so its failures are only logged.
function mediaHook(hook) {
  if (typeof hook !== "function") return;
  try {
    hook();
  } catch (error) {
    console.error("Korvanel media", error);
  }
}

function backgroundMediaLoaded() {
  return typeof media !== "undefined" && Boolean(media) && typeof mediaSeek === "function";
}

function setRenderSize(width, height) {
  for (const element of [canvas, output]) {
    element.width = width;
    element.height = height;
  }
}

var renderVideo = async function () {
  const fps = renderFps;
  const size = exportSize();
  if (recLog.length < 2) {
    throw new Error(tr("No frames were captured. Keep the plugin window open and visible while recording.",
      "Es wurden keine Bilder aufgenommen. Das Plugin-Fenster muss beim Aufnehmen offen und sichtbar bleiben."));
  }
  const duration = Math.max(captureSeconds, recLastT);
  const frames = Math.max(1, Math.round(duration * fps));
  const segments = Math.ceil(frames / SEG_FRAMES);
  const sample = makeSampler(recLog);
  setRenderSize(size[0], size[1]);
  granuleRestore();

  renderNote = null;
  const job = startRenderJob();
  job.frames = frames;
  job.batch = [];
  job.batchBytes = 0;
  job.segmentBytes = 0;
  try {
    if (typeof mediaPause === "function") mediaPause();
    if (typeof mediaPrepareRender === "function") await renderWait(job, mediaPrepareRender());
    const started = performance.now();
    const encodes = [];
    for (let i = 0; i < frames; i++) {
      renderCheck();
      if (i % SEG_FRAMES === 0) {
        while (Number(host.exportQueued) >= ENCODER_QUEUE_LIMIT) await renderWait(job, sleep(100));
      }
      const S = sample(i / fps);
      if (backgroundMediaLoaded() && S.mTime >= 0) await renderWait(job, mediaSeek(S.mTime));
      noteMediaFault(i + 1);
      drawScene(S, 1 / fps, 0);
      encodes.push({ i: i, image: encodeOutput() });
      if (encodes.length >= ENCODES_IN_FLIGHT) await consumeFrame(job, encodes.shift());
      if (i % 4 === 3) await renderWait(job, yieldTask());
      if (i % 10 === 0 || i === frames - 1) notice(withRenderNote(progressMessage(i + 1, frames, fps, size[1], started), renderNote));
    }
    while (encodes.length) await consumeFrame(job, encodes.shift());
    await renderWait(job, job.chain);
    send("finishExport", { segments: segments, frames: frames });
  } finally {
    endRenderJob(job);
  }
  finishUi(withRenderNote(function () {
    return tr("Rendered " + frames + " frames at " + fps + " fps — creating the MP4 …",
      "Es wurden " + frames + " Bilder mit " + fps + " fps gerendert — MP4 wird erstellt …");
  }, renderNote));
};

// Back to idle: live preview at the preview size, controls unlocked, Record
// left to the next `host` report (the native side may still be encoding).
// `message` goes to the status line as `notice` takes it.
function finishUi(message) {
  clearTimeout(captureWait);
  captureWait = null;
  awaitingCapture = false;
  mediaHook(typeof mediaEndRender === "function" && mediaEndRender);
  mediaHook(typeof mediaResume === "function" && mediaResume);
  rendering = false;
  recording = false;
  stopping = false;
  recLog = [];
  setFormat();
  lockRecording(false);
  $("record").disabled = true;
  if (message) notice(message);
  mediaHook(typeof mediaCatchUp === "function" && mediaCatchUp);
}

function abortRender(e) {
  renderNote = null;
  const cancelled = renderCancel || (e && e.message === RENDER_CANCELLED);
  const text = cancelled ? "Export cancelled." : "Export failed: " + (e && e.message ? e.message : String(e));
  console.error("Korvanel export", e);
  send("cancelExport", { message: text });
  finishUi(text);
}
