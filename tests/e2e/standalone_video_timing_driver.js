// Served at the end of the page in the test build (KORVANEL_TEST_PAGE_SCRIPT),
// after texture-sample.js, by run_standalone_video_timing.py. It chooses each
// clip of `korvanelVideoTiming.clips` in turn in the native dialog, with the
// page in the clip's `language` ("en" unless given), and tells from samples
// of the background texture which of the clip's colours shows, until the
// clip's colours (`shows`) have come in order `loops` times round and the
// first once more, or `watchSeconds` have passed. It counts the samples of
// each colour (those of `never` must stay at 0; "other", a picture of no
// colour of the clip, such as one decoded without its keyframe, counts from
// the clip's first colour on) and the range of the page's media time
// meanwhile. A clip that `refused` is true for must be refused: the status
// line's text is reported once it says so. A `picture` (a still one) must
// be said to have loaded and show its colour. Progress goes to the console
// as lines starting with "korvanel-e2e: "; each clip ends with a line
// "video {...}".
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
  var chosenAt = 0;
  var statusAtChoice = "";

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
    // Until the clip's first picture is in, the texture holds the background before it.
    if (colour === "other" && !watch.samples) return;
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
    next();
  }

  // The native dialog's button once the page has wired it, the page in the
  // clip's language.
  function choose() {
    var button = document.getElementById("chooseBg");
    if (!button || !wiredEvents.has("chooseBg click") || button.disabled) return false;
    var language = settings.clips[clip].language || "en";
    var select = document.getElementById("language");
    if (select.value !== language) {
      select.value = language;
      select.dispatchEvent(new Event("change"));
    }
    button.click();
    return true;
  }

  var FAILED = /^(Media could not be loaded|Medium konnte nicht geladen werden): /;
  var LOADED = /^(Loaded|Geladen): /;

  function next() {
    clip++;
    stage = clip < settings.clips.length ? "choose" : "done";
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
        chosenAt = now;
        statusAtChoice = document.getElementById("status").textContent;
        stage = "load";
        break;
      case "load": {
        var name = settings.clips[clip].name;
        var status = document.getElementById("status").textContent;
        var seconds = (now - chosenAt) / 1000;
        if (settings.clips[clip].refused || settings.clips[clip].picture) {
          // What the status line says of the choice, once it says it (the
          // text before the choice does not count).
          var said = status !== statusAtChoice && (FAILED.test(status) || (LOADED.test(status) && status.indexOf(name) > 0));
          if (!said) break;
          say("video " + JSON.stringify({ name: name, status: status, seconds: seconds, colour: colourOf(korvanelTextureSample()) }));
          next();
          break;
        }
        if (FAILED.test(status)) {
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
