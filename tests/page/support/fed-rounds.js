// The page's feed playing a fed MP4 round after round into the MediaSource
// stand-in (source-buffer-model.js), as the engine's element would take it.
"use strict";

// Run in the page (passed to `evaluate`) or in a context that holds the
// page's media scripts and the model: feeds window.__files.clip through the
// page's feed into the model while a stand-in element plays it (in steps
// of 50 ms, `pause` ms apart) until `rounds` rounds have gone in; gives
// what the plan shows, the time line, every picture the model took (times
// on the element's time line), and those it dropped. The plan is the MP4
// reader's whatever this browser's own MediaSource takes: the model stands
// in for the web view's, which takes HEVC.
async function feedModelRounds(rounds, pause) {
  const plan = await mp4VideoFragments(window.__files.clip);
  if (!plan.type) return null;
  const source = new ModelMediaSource();
  const el = modelVideoElement(source);
  // Playback begins at the first picture shown, as loadVideo begins it.
  el.currentTime = plan.start;
  const line = videoTimeLine();
  const filled = feedVideoSource(source, plan, el, line);
  source.open();
  await filled;
  const deadline = performance.now() + 120000;
  const buffer = source.sourceBuffers[0];
  const fed = function () { return line.length > 0 && buffer.frames.some(function (f) { return f.pts >= line.lead + rounds * line.length; }); };
  while (!fed() && performance.now() < deadline) {
    const ahead = buffer.buffered.length ? buffer.buffered.end(buffer.buffered.length - 1) : 0;
    if (ahead - el.currentTime > 1) el.currentTime += 0.05;
    el.tick();
    await new Promise(function (resolve) { setTimeout(resolve, pause === undefined ? 2 : pause); });
  }
  source.readyState = "closed";
  el.tick();
  return {
    start: plan.start, end: plan.end === Infinity ? null : plan.end, lead: line.lead, length: line.length, offsets: buffer.offsets,
    // Whether the page shows each picture, as it judges the pictures the
    // element presents.
    frames: buffer.frames.map(function (f) {
      return { dts: f.dts, pts: f.pts, dur: f.dur, sync: f.sync, key: f.key, lost: f.lost, undecoded: f.undecoded, shown: videoShows(plan, videoStreamTime(line, f.pts)) };
    }),
    dropped: buffer.dropped.length
  };
}

module.exports = { feedModelRounds };
