// Run in the assembled page inside WebKitGTK (run_video_loop.py) after the
// page has loaded: loads each clip of `korvanelVideoLoop.clips` as a chosen
// file is loaded and checks, picture by picture, what the background texture
// takes from the web view's own player while the clip loops, and what a
// render's seeks put there. Every picture of a clip tells its number in
// eight black or white blocks across it, so the number of the picture in
// the texture is read back exactly. The page's own frames stop, so that the
// player has the machine. Then the clip's player is built again, as the
// page builds a player that stood still for good, and watched as before;
// last, a render of media times taken while it played, as a recording
// takes them (many frames on one picture), puts each time's picture into
// the texture.
//
// Reports by the document title: "PART " followed by a slice of the result's
// JSON, then "DONE" (or "FAILED " and the error).
"use strict";

(function (settings) {
  const report = async function (title, value) {
    const text = JSON.stringify(value);
    for (let at = 0; at < text.length; at += 800) {
      document.title = "PART " + text.slice(at, at + 800);
      await new Promise(function (resolve) { setTimeout(resolve, 20); });
    }
    document.title = title;
  };
  // The number in the texture: the middle row, eight blocks, bit 0 leftmost.
  const textureNumber = function () {
    const frame = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, frame);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    const row = new Uint8Array(iw * 4);
    gl.readPixels(0, ih >> 1, iw, 1, gl.RGBA, gl.UNSIGNED_BYTE, row);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(frame);
    let number = 0;
    for (let bit = 0; bit < 8; bit++) if (row[Math.floor((bit * 8 + 4) * iw / 64) * 4 + 1] > 128) number += 1 << bit;
    return number;
  };

  // The picture the texture holds after each picture the player of `m`
  // presents (the page's own callback, registered first, has uploaded by
  // then), until it has looped `settings.loops` times.
  const watchLoops = function (m, seen) {
    const el = m.el;
    const started = performance.now();
    return new Promise(function (resolve) {
      let loops = 0;
      let last = -1;
      const look = function (now, frame) {
        if (media !== m || m.el !== el) return resolve();
        const time = videoTimeOf(m, frame.mediaTime);
        if (time < last - 0.3) loops++;
        last = time;
        // Where the page holds the texture before the round's last
        // pictures: their margin follows the clock's lag (videoMayShowHidden).
        const margin = Math.max(VIDEO_CLOCK_SLACK, Math.min(VIDEO_CLOCK_SLACK_MAX, 2 * (m.clockLag || 0)));
        seen.push({ time: time, shown: videoShows(m, time), texture: textureNumber(), heldFrom: videoShownEnd(m) - margin });
        if (loops >= settings.loops || performance.now() - started > settings.watchMs) return resolve();
        el.requestVideoFrameCallback(look);
      };
      el.requestVideoFrameCallback(look);
    });
  };

  const watch = async function (clip) {
    const bytes = await (await fetch(clip.url)).blob();
    await loadMediaCore(new File([bytes], clip.name, { type: clip.type }));
    if (!media || media.kind !== "video") throw new Error(clip.name + ": " + document.getElementById("status").textContent);
    const m = media;
    const el = m.el;
    const seen = [];
    const started = performance.now();
    await watchLoops(m, seen);
    // A render's seeks: the page pauses the video and shows each media time
    // by seeking its element.
    const seeks = [];
    rendering = true;
    mediaPause();
    try {
      for (const time of clip.seekTimes) {
        await mediaSeek(time);
        seeks.push({ time: time, texture: textureNumber(), clock: el.currentTime });
      }
    } finally {
      rendering = false;
      mediaResume();
    }
    const seconds = (performance.now() - started) / 1000;

    // The player built again where it stands: the texture keeps its
    // picture until the new player presents one, which then loops as before.
    await new Promise(function (resolve) { setTimeout(resolve, 700); });
    const kept = textureNumber();
    const stood = videoTimeOf(m, m.el.currentTime);
    videoRebuildNow(m, "a check");
    const rebuilt = { stood: stood, kept: kept, keptAfter: textureNumber(), oldReleased: !el.hasAttribute("src") && el.readyState === 0, seen: [] };
    await watchLoops(m, rebuilt.seen);

    // A render of media times as a recording takes them: one every 20 ms
    // while it plays, so that many frames share a picture.
    const recorded = [];
    const until = performance.now() + 2500;
    while (performance.now() < until) {
      recorded.push(mediaTimeNow());
      await new Promise(function (resolve) { setTimeout(resolve, 20); });
    }
    const rendered = [];
    rendering = true;
    mediaPause();
    try {
      for (const time of recorded) {
        await mediaSeek(time);
        rendered.push({ time: time, texture: textureNumber() });
      }
    } finally {
      rendering = false;
      mediaResume();
    }
    return {
      name: clip.name, start: m.start, sourceBuffers: m.sourceBuffers, seconds: seconds, seen: seen, seeks: seeks, rebuilt: rebuilt,
      rendered: rendered, status: document.getElementById("status").textContent
    };
  };

  (async function () {
    window.__KorvanelFrameGate.schedule = function () { return 0; };
    const results = [];
    for (const clip of settings.clips) results.push(await watch(clip));
    await report("DONE", results);
  })().catch(function (error) {
    report("FAILED " + String(error && error.stack || error).slice(0, 400), null);
  });
})(window.korvanelVideoLoop);
