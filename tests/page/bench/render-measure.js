// Placed at the end of the page's start-up by the render benchmarks (Chromium
// and WebKitGTK): times the composer while the renderer runs (to the
// drawing's read-back, so the GPU's share counts as drawing), makes frame
// logs, runs renders and measures single encodings and sends.
var __bench = { draw: 0, frames: 0, chunks: 0, chunkBytes: 0, onFrame: null };
var __benchDraw = drawScene;
drawScene = function (S, dt, light) {
  if (!rendering) return __benchDraw(S, dt, light);
  const a = performance.now();
  __benchDraw(S, dt, light);
  paint.getImageData(0, 0, 1, 1);
  __bench.draw += performance.now() - a;
  __bench.frames++;
  if (__bench.onFrame) __bench.onFrame(__bench.frames);
};

// The native side's part: acknowledges every transfer command at once.
function __benchNative() {
  window.__JUCE__ = {
    backend: {
      addEventListener: function () { return null; },
      removeEventListener: function () {},
      emitEvent: function (eventId, object) {
        if (eventId !== "command" || (object.type !== "videoChunk" && object.type !== "segmentEnd")) return;
        // The web view's bridge carries the command as JSON text.
        const text = JSON.stringify({ eventId: eventId, payload: object });
        if (object.type === "videoChunk") {
          __bench.chunks++;
          __bench.chunkBytes += text.length * 3 / 4;
        }
        setTimeout(function () { receiveChunkAck({ seq: object.seq, ok: true, message: "" }); }, 0);
      }
    }
  };
  native = window.__JUCE__.backend;
}

// A log of `seconds` at 60 entries a second from one live frame state, with
// its clocks moving and a kick every half second.
function __benchLog(seconds) {
  const template = packState(buildFrameState(cameraDrift(0.016), 0, { scene: null, progress: 0, mix: 0, local: 0 }, { type: 0, mix: 0 }));
  recLog = [];
  for (let i = 0; i <= seconds * 60; i++) {
    const d = new Float64Array(template);
    d[RI.phase] += i / 60;
    d[RI.kickSeq] += Math.floor(i / 30);
    recLog.push({ t: i / 60, d: d });
  }
  recLastT = seconds;
}

// Renders `seconds` at `fps` and the resolution given; resolves with the
// figures.
function __benchRender(resolution, fps, seconds) {
  document.getElementById("exportRes").value = String(resolution);
  __bench.draw = 0;
  __bench.frames = 0;
  __bench.chunks = 0;
  __bench.chunkBytes = 0;
  __benchLog(seconds);
  renderFps = fps;
  captureSeconds = seconds;
  rendering = true;
  const start = performance.now();
  return renderVideo().then(function () {
    const wall = performance.now() - start;
    return { frames: __bench.frames, wall: wall, draw: __bench.draw, chunks: __bench.chunks, chunkBytes: __bench.chunkBytes };
  }, function (error) {
    abortRender(error);
    return { error: String(error && error.message || error) };
  });
}

// One JPEG encoding of the output at its current size, and one chunk's send
// of 1.5 MB, each timed alone.
var __benchUnits = async function (resolution) {
  const size = (String(resolution) === "720") ? [1280, 720] : [1920, 1080];
  output.width = size[0];
  output.height = size[1];
  paint.fillStyle = "#3a5";
  paint.fillRect(0, 0, size[0], size[1]);
  for (let i = 0; i < 200; i++) {
    paint.fillStyle = "hsl(" + (i * 37 % 360) + ",70%,50%)";
    paint.fillRect((i * 97) % size[0], (i * 53) % size[1], 120, 80);
  }
  let bytes = 0;
  const a = performance.now();
  for (let i = 0; i < 5; i++) {
    const blob = await new Promise(function (resolve) { output.toBlob(resolve, "image/jpeg", 0.92); });
    bytes += blob.size;
  }
  const encodeMs = (performance.now() - a) / 5;
  const big = new Blob([new Uint8Array(1500000)]);
  const b = performance.now();
  for (let i = 0; i < 5; i++) await sendChunk(big, 0);
  setFormat();
  return { encodeMs: encodeMs, imageBytes: bytes / 5, sendMsPerMB: (performance.now() - b) / 5 / 1.5 };
};
