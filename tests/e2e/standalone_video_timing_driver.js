// Served at the end of the page in the test build (KORVANEL_TEST_PAGE_SCRIPT),
// after texture-sample.js, by run_standalone_video_timing.py. It chooses each
// clip of `korvanelVideoTiming.clips` in turn in the native dialog and tells
// from samples of the background texture which of the clip's colours shows,
// until the clip's colours (`shows`) have come in order `loops` times round
// and the first once more, or `watchSeconds` have passed. It counts the
// samples of each colour (those of `never` must stay at 0) and the range of
// the page's media time meanwhile. Progress goes to the console as lines
// starting with "korvanel-e2e: "; each clip ends with a line "video {...}".
(function () {
  "use strict";
  var settings = korvanelVideoTiming;
  // A texture that holds the same picture as at the last sample is sampled
  // again only this often: each sample reads pixels back from the GPU.
  var RESAMPLE_MS = 500;
  var RUNS_KEPT = 80;
  var stage = "start";
  var clip = 0;
  var watch = null;
  var lastSay = 0;

  function say(text) {
    console.log("korvanel-e2e: " + text);
  }

  function colourOf(pixels) {
    for (var name in settings.palette) {
      var colour = settings.palette[name];
      var close = pixels.filter(function (p) {
        return Math.abs(p[0] - colour[0]) <= settings.tolerance && Math.abs(p[1] - colour[1]) <= settings.tolerance &&
          Math.abs(p[2] - colour[2]) <= settings.tolerance;
      }).length;
      if (close >= settings.most) return name;
    }
    return null;
  }

  function startWatch(now) {
    var shows = settings.clips[clip].shows;
    var needed = [];
    for (var loop = 0; loop < settings.loops; loop++) needed = needed.concat(shows);
    watch = {
      clip: settings.clips[clip], record: media, since: now, needed: needed.concat(shows.slice(0, 1)), progress: 0,
      samples: 0, seen: {}, runs: [], neverFirst: null, min: Infinity, max: -Infinity,
      lastSample: -Infinity, lastTime: null, lastPixels: ""
    };
  }

  // One look at the texture and the media time. The texture is read when the
  // media time moved (a new picture went in) and now and then besides.
  function sample() {
    if (stage !== "watch" || !watch || media !== watch.record) return;
    var now = performance.now();
    var time = mediaTimeNow();
    watch.min = Math.min(watch.min, time);
    watch.max = Math.max(watch.max, time);
    if (time === watch.lastTime && now - watch.lastSample < RESAMPLE_MS) return;
    watch.lastTime = time;
    watch.lastSample = now;
    var pixels = korvanelTextureSample();
    var colour = colourOf(pixels) || "other";
    watch.samples++;
    watch.seen[colour] = (watch.seen[colour] || 0) + 1;
    if (colour === "other") watch.lastPixels = JSON.stringify(pixels.slice(0, 3));
    if (watch.clip.never.indexOf(colour) >= 0 && watch.neverFirst === null) watch.neverFirst = time;
    if (colour === watch.needed[watch.progress]) watch.progress++;
    var last = watch.runs[watch.runs.length - 1];
    if (last && last.colour === colour) last.count++;
    else if (watch.runs.length < RUNS_KEPT) watch.runs.push({ colour: colour, count: 1, from: time });
  }

  function finish(now, complete) {
    say("video " + JSON.stringify({
      name: watch.clip.name,
      complete: complete,
      progress: watch.progress,
      needed: watch.needed.length,
      samples: watch.samples,
      seen: watch.seen,
      runs: watch.runs.map(function (run) { return run.colour + "×" + run.count + "@" + run.from.toFixed(2); }),
      neverFirst: watch.neverFirst,
      mediaTimes: { min: watch.min, max: watch.max },
      otherPixels: watch.lastPixels,
      seconds: (now - watch.since) / 1000,
      sourceBuffers: watch.record.sourceBuffers,
      error: watch.record.el.error ? watch.record.el.error.code : 0,
      status: document.getElementById("status").textContent
    }));
    watch = null;
    clip++;
    stage = clip < settings.clips.length ? "choose" : "done";
  }

  // The native dialog's button once the page has wired it.
  function choose() {
    var button = document.getElementById("chooseBg");
    if (!button || !wiredEvents.has("chooseBg click") || button.disabled) return false;
    button.click();
    return true;
  }

  setInterval(sample, 100);

  on("host", function (v) {
    var now = performance.now();
    if (now - lastSay > 5000) {
      lastSay = now;
      say("stage " + stage + (watch ? " · " + watch.clip.name + " " + watch.progress + "/" + watch.needed.length + " " +
        JSON.stringify(watch.seen) + " media time " + mediaTimeNow().toFixed(2) : "") + " · " +
        document.getElementById("status").textContent);
    }
    switch (stage) {
      case "start":
        if (!v.standalone) break;
        stage = "choose";
        break;
      case "choose":
        if (!choose()) break;
        say("chose a background for " + settings.clips[clip].name);
        stage = "load";
        break;
      case "load": {
        var name = settings.clips[clip].name;
        var status = document.getElementById("status").textContent;
        if (status.indexOf("Media could not be loaded") === 0) {
          say("video " + JSON.stringify({ name: name, status: status }));
          stage = "done";
          break;
        }
        if (!(window.media && media.kind === "video" && status.indexOf("Loaded: " + name + " ") === 0)) break;
        say(name + " loaded");
        startWatch(now);
        stage = "watch";
        break;
      }
      case "watch":
        sample();
        if (watch.progress >= watch.needed.length) finish(now, true);
        else if (now - watch.since > settings.watchSeconds * 1000) finish(now, false);
        break;
    }
  });
})();
