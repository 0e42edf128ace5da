// Files recorded the way a browser records them: a canvas stream and a
// WebAudio oscillator's sound through Chromium's MediaRecorder, in a page of
// its own that runs on the real clock (a recorder keeps real time). The
// canvas shows noise (so that a few seconds come to megabytes) under a
// moving bar, a new picture every 33 ms.
"use strict";

// Records `frames` canvas pictures of `width` x `height` into each of the
// `types` at once (MediaRecorder's mimeType, e.g.
// "video/webm;codecs=h264,opus"), at `bitsPerSecond`: a Buffer for each.
async function recordCanvas(browser, types, options) {
  const opts = Object.assign({ frames: 90, width: 320, height: 240, bitsPerSecond: 8000000 }, options);
  const page = await browser.newPage();
  try {
    const recorded = await page.evaluate(async function (args) {
      const canvas = document.createElement("canvas");
      canvas.width = args.width;
      canvas.height = args.height;
      const g = canvas.getContext("2d");
      const noise = g.createImageData(args.width, args.height);
      let drawn = 0;
      const draw = function () {
        const pixels = new Uint32Array(noise.data.buffer);
        for (let i = 0; i < pixels.length; i++) pixels[i] = (Math.random() * 0x1000000) | 0xff000000;
        g.putImageData(noise, 0, 0);
        g.fillStyle = "#fff";
        g.fillRect((drawn * 4) % args.width, 0, 24, args.height);
        drawn++;
      };
      draw();
      const audio = new AudioContext();
      const tone = audio.createOscillator();
      const sound = audio.createMediaStreamDestination();
      tone.connect(sound);
      tone.start();
      const picture = canvas.captureStream(30).getVideoTracks()[0];
      const recorders = args.types.map(function (type) {
        const recorder = new MediaRecorder(new MediaStream([picture, sound.stream.getAudioTracks()[0]]),
          { mimeType: type, videoBitsPerSecond: args.bitsPerSecond });
        const chunks = [];
        recorder.ondataavailable = function (event) { chunks.push(event.data); };
        const stopped = new Promise(function (resolve) { recorder.onstop = resolve; });
        recorder.start(500);
        return { recorder: recorder, chunks: chunks, stopped: stopped };
      });
      await new Promise(function (resolve) {
        const timer = setInterval(function () {
          draw();
          if (drawn < args.frames) return;
          clearInterval(timer);
          resolve();
        }, 33);
      });
      for (const r of recorders) r.recorder.stop();
      const out = [];
      for (const r of recorders) {
        await r.stopped;
        const bytes = new Uint8Array(await new Blob(r.chunks).arrayBuffer());
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        out.push(btoa(text));
      }
      await audio.close();
      return out;
    }, Object.assign({ types: types }, opts));
    return recorded.map(function (text) { return Buffer.from(text, "base64"); });
  } finally {
    await page.close();
  }
}

module.exports = { recordCanvas };
