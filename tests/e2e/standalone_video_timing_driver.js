// Served at the end of the page in the test build (KORVANEL_TEST_PAGE_SCRIPT),
// after texture-sample.js, by run_standalone_video_timing.py. It chooses each
// clip of `korvanelVideoTiming.clips` in turn in the native dialog, with the
// page in the clip's `language` ("en" unless given), and tells from samples
// of the background texture which of the clip's colours shows, until the
// clip's colours (`shows`) have come in order `loops` times round and the
// first once more, and the clip has been watched for `minSeconds` (0 unless
// given), or `watchSeconds` have passed (or, for a clip whose colours still
// came in order within the last `movingSeconds`, `longestSeconds`), or the
// page refused the clip.
// With `rebuildAfter`, the clip's player is built again that many seconds
// into the watch, as the page builds one that stood still for good, and
// the colours it shows after that are counted. With `refuseAfter`, another
// file the page must refuse is chosen in the native dialog that many
// seconds into the watch (its slot then holds that file); the player is
// built again only after the refusal, which is reported, and the clip's
// watch goes on as if nothing had happened. It counts the samples of each colour (those of `never` must stay at
// 0; "other", a picture of no colour of the clip, such as one decoded
// without its keyframe, counts from the clip's first colour on) and the
// range of the page's media time meanwhile, and times the clip's way: from
// the choice to "Loaded", to the first change of the texture and to the
// clip's second colour. A clip that `refused` is true for must be refused:
// the status line's text is reported once it says so. A `picture` (a still
// one) must be said to have loaded and show its colour. Progress goes to
// the console as lines starting with "korvanel-e2e: "; each clip ends with
// a line "video {...}".
(function () {
  "use strict";
  var settings = korvanelVideoTiming;
  var RUNS_KEPT = 200;
  var FLASHES_KEPT = 8;
  var stage = "start";
  var clip = 0;
  var watch = null;
  var lastSay = 0;
  var chosenAt = 0;
  var mediaAtChoice = null;
  var statusLine = document.getElementById("status");
  // Every text the status line was given since the last choice, in order,
  // with when: a refusal may read the same as the one before it (the same
  // format refused again), and a text may stand for less than a look.
  var statusTexts = [];
  var statusWatch = new MutationObserver(function (records) { records.forEach(keepStatus); });
  statusWatch.observe(statusLine, { childList: true, characterData: true, subtree: true });

  function keepStatus(record) {
    var at = performance.now();
    if (record.type === "characterData") statusTexts.push({ text: record.target.data, at: at });
    else record.addedNodes.forEach(function (node) { statusTexts.push({ text: node.textContent, at: at }); });
  }

  // The page's nudges of a still player, counted for the clip watched.
  var nudge = videoNudge;
  videoNudge = function () {
    if (watch) watch.nudges++;
    return nudge.apply(this, arguments);
  };

  function say(text) {
    console.log("korvanel-e2e: " + text);
  }

  function colourOf(pixels) {
    return korvanelColourOf(pixels, settings.palette, settings.tolerance, settings.most);
  }

  var FAILED = /^(Media could not be loaded|Medium konnte nicht geladen werden): /;
  var LOADED = /^(Loaded|Geladen): /;

  function loaded(said) {
    return LOADED.test(said.text) && said.text.indexOf(settings.clips[clip].name) > 0;
  }

  function refused(said) {
    return FAILED.test(said.text);
  }

  // The first text since the choice that `kind` says is one, or null.
  function saidFirst(kind) {
    var found = statusTexts.filter(kind);
    return found.length ? found[0] : null;
  }

  // What the status line said of the current choice: the first refusal or
  // "Loaded" of the clip since the choice, or null.
  function outcome() {
    return saidFirst(function (said) { return loaded(said) || refused(said); });
  }

  function refusal() {
    var said = saidFirst(refused);
    return said ? said.text : null;
  }

  function seconds(at) {
    return at ? Math.round(at - chosenAt) / 1000 : null;
  }

  function startWatch(now) {
    var current = settings.clips[clip];
    var needed = [];
    for (var loop = 0; loop < current.loops; loop++) needed = needed.concat(current.shows);
    watch = {
      clip: current, record: media, since: now, steppedAt: now, needed: needed.concat(current.shows.slice(0, 1)), progress: 0,
      samples: 0, looks: { frame: 0, picture: 0 }, seen: {}, runs: [], flashes: [], neverFirst: null, min: Infinity, max: -Infinity,
      lastPixels: "", firstPixels: null, changedAt: 0, movedAt: 0, nudges: 0, rebuiltAt: 0, changesAfterRebuild: 0, lastColour: null,
      refuseChosenAt: 0, midRefusal: null, loadSaid: null
    };

    // Every picture the element presents is sampled as well as every frame
    // the page draws: the page puts a presented picture into the texture
    // in its own callback, which runs before this one.
    // A player built again is a new element: each frame drawn looks
    // whether the record's element is the one watched.
    var record = media;
    watch.element = null;
    watch.presented = function (ms, frame) {
      if (!watch || watch.record !== record || this !== record.el) return;
      sample("picture", frame && Number.isFinite(frame.mediaTime) ? frame.mediaTime : null);
      record.el.requestVideoFrameCallback(watch.presented.bind(record.el));
    };
    followElement();
  }

  function followElement() {
    if (!watch) return;
    var el = watch.record.el;
    if (watch.element === el || typeof el.requestVideoFrameCallback !== "function") return;
    watch.element = el;
    el.requestVideoFrameCallback(watch.presented.bind(el));
  }

  // One look at the texture and the media time: on every frame the page
  // draws and every picture the element presents, so that a picture that
  // stays in the texture for a single frame is seen.
  function sample(kind, pictureTime) {
    if (stage !== "watch" || !watch || media !== watch.record) return;
    var now = performance.now();
    watch.looks[kind]++;
    var time = mediaTimeNow();
    watch.min = Math.min(watch.min, time);
    watch.max = Math.max(watch.max, time);
    var pixels = korvanelTextureSample();
    var colour = colourOf(pixels) || "other";
    // Until the clip's first picture is in, the texture holds the background before it.
    if (colour === "other" && !watch.samples) return;
    watch.samples++;
    // The texture changes once it holds another picture than the clip's
    // first one sampled (not the background before the clip).
    var key = JSON.stringify(pixels);
    if (watch.firstPixels === null && watch.clip.shows.indexOf(colour) >= 0) watch.firstPixels = key;
    else if (watch.firstPixels !== null && !watch.changedAt && key !== watch.firstPixels) watch.changedAt = now;
    watch.seen[colour] = (watch.seen[colour] || 0) + 1;
    var unwanted = colour === "other" || watch.clip.never.indexOf(colour) >= 0;
    if (colour === "other") watch.lastPixels = JSON.stringify(pixels.slice(0, 3));
    if (watch.clip.never.indexOf(colour) >= 0 && watch.neverFirst === null) watch.neverFirst = time;
    if (unwanted && watch.flashes.length < FLASHES_KEPT) {
      watch.flashes.push({
        colour: colour, look: kind, mediaTime: time, pictureTime: pictureTime, elementTime: watch.record.el.currentTime,
        round: watch.progress, secondsIntoWatch: (now - watch.since) / 1000
      });
    }
    if (colour === watch.needed[watch.progress]) {
      watch.progress++;
      watch.steppedAt = now;
      if (watch.progress === 2 && !watch.movedAt) watch.movedAt = now;
    }
    if (watch.rebuiltAt && colour !== watch.lastColour) watch.changesAfterRebuild++;
    watch.lastColour = colour;
    var last = watch.runs[watch.runs.length - 1];
    if (last && last.colour === colour) {
      last.count++;
      last.until = now;
    } else if (watch.runs.length < RUNS_KEPT) {
      watch.runs.push({ colour: colour, count: 1, from: time, at: now, until: now });
    }
    if (watch.progress >= watch.needed.length && now - watch.since >= (watch.clip.minSeconds || 0) * 1000) finish(now, true);
  }

  // The choice of a file to be refused in the middle of the watch, and its
  // refusal: what the status line says of it is kept apart from what it
  // said of the clip, and the clip stays the one watched.
  function midChoice(now) {
    if (!watch || !watch.clip.refuseAfter || watch.midRefusal) return;
    if (!watch.refuseChosenAt) {
      if (now - watch.since < watch.clip.refuseAfter * 1000) return;
      var button = document.getElementById("chooseBg");
      if (button.disabled) return;
      watch.loadSaid = saidFirst(loaded);
      statusWatch.takeRecords();
      statusTexts = [];
      watch.refuseChosenAt = now;
      say("chose a file to be refused while " + watch.clip.name + " plays");
      button.click();
      return;
    }
    var said = saidFirst(function (each) { return refused(each) || (LOADED.test(each.text) && each.text.indexOf(watch.clip.name) < 0); });
    if (!said) return;
    watch.midRefusal = { status: said.text, seconds: (said.at - watch.refuseChosenAt) / 1000, stayed: media === watch.record };
    say("the file chosen while " + watch.clip.name + " plays: " + JSON.stringify(watch.midRefusal));
    statusTexts = [];
  }

  function finish(now, complete) {
    var shows = watch.clip.shows.length;
    say("video " + JSON.stringify({
      name: watch.clip.name,
      complete: complete,
      progress: watch.progress,
      needed: watch.needed.length,
      loops: Math.floor(watch.progress / shows),
      samples: watch.samples,
      looks: watch.looks,
      seen: watch.seen,
      runs: watch.runs.map(function (run) {
        return run.colour + "×" + run.count + "@" + run.from.toFixed(2) + "/" + Math.round(run.until - run.at) + "ms";
      }),
      flashes: watch.flashes,
      neverFirst: watch.neverFirst,
      mediaTimes: { min: watch.min, max: watch.max },
      otherPixels: watch.lastPixels,
      seconds: (now - watch.since) / 1000,
      loadSeconds: (watch.loadSaid || saidFirst(loaded)) ? seconds((watch.loadSaid || saidFirst(loaded)).at) : null,
      midRefusal: watch.midRefusal,
      // What the status line said of the clip itself: it says the refusal
      // of a file chosen while the clip played last.
      loadStatus: (watch.loadSaid || saidFirst(loaded) || { text: null }).text,
      changeSeconds: seconds(watch.changedAt),
      moveSeconds: seconds(watch.movedAt),
      refusal: refusal(),
      sourceBuffers: watch.record.sourceBuffers,
      // How often its player was built again, and nudged, while it was watched.
      rebuilt: watch.record.rebuilt || 0,
      nudges: watch.nudges,
      rebuiltAfter: watch.rebuiltAt ? (watch.rebuiltAt - watch.since) / 1000 : null,
      changesAfterRebuild: watch.changesAfterRebuild,
      error: watch.record.el.error ? watch.record.el.error.code : 0,
      status: statusLine.textContent
    }));
    watch = null;
    next();
  }

  // The watch's end other than by completing it: its deadline, or a refusal
  // the page said meanwhile (a playing clip refused stays refused). A clip
  // that still goes on in order is slow, not broken: past its deadline it
  // is watched on for as long as its colours keep coming, up to the longest.
  function watchOver(now) {
    midChoice(now);
    if (!watch) return;
    var clip = watch.clip;
    var watched = now - watch.since;
    var moving = clip.movingSeconds && now - watch.steppedAt <= clip.movingSeconds * 1000 &&
      watched <= (clip.longestSeconds || clip.watchSeconds) * 1000;
    var refusing = watch.refuseChosenAt && !watch.midRefusal;
    if ((refusal() && !refusing) || (watched > clip.watchSeconds * 1000 && !moving)) finish(now, false);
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
    // What the status line said before the choice (in the language just
    // chosen too) is not said of it.
    statusWatch.takeRecords();
    statusTexts = [];
    mediaAtChoice = window.media || null;
    button.click();
    return true;
  }

  function next() {
    clip++;
    stage = clip < settings.clips.length ? "choose" : "done";
  }

  // The clip's record becomes the page's medium before its first picture
  // goes into the texture: the watch starts on the first frame drawn after.
  function frameDrawn() {
    var now = performance.now();
    if (stage === "load" && window.media && media !== mediaAtChoice && media.kind === "video") {
      say(settings.clips[clip].name + " is the medium");
      startWatch(now);
      stage = "watch";
    }
    if (stage === "watch") midChoice(now);
    if (stage === "watch" && watch && watch.clip.rebuildAfter && !watch.rebuiltAt && now - watch.since > watch.clip.rebuildAfter * 1000 &&
        (!watch.clip.refuseAfter || watch.midRefusal)) {
      watch.rebuiltAt = now;
      say("the player of " + watch.clip.name + " is built again");
      videoRebuildNow(watch.record, "the end-to-end run builds it again");
    }
    if (stage === "watch") {
      followElement();
      sample("frame", null);
      watchOver(now);
    }
    requestAnimationFrame(frameDrawn);
  }
  requestAnimationFrame(frameDrawn);

  on("host", function (v) {
    var now = performance.now();
    if (now - lastSay > 5000) {
      lastSay = now;
      say("stage " + stage + (watch ? " · " + watch.clip.name + " " + watch.progress + "/" + watch.needed.length + " " +
        JSON.stringify(watch.seen) + " looks " + JSON.stringify(watch.looks) + " media time " + mediaTimeNow().toFixed(2) +
        " element " + videoState(watch.record.el) + " clock lag " + (watch.record.clockLag || 0).toFixed(3) + " built again " + (watch.record.rebuilt || 0) : "") +
        " · " + statusLine.textContent);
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
        stage = "load";
        break;
      case "load": {
        var name = settings.clips[clip].name;
        var said = outcome();
        if (settings.clips[clip].refused || settings.clips[clip].picture) {
          if (!said) break;
          say("video " + JSON.stringify({ name: name, status: said.text, seconds: seconds(said.at), colour: colourOf(korvanelTextureSample()) }));
          next();
          break;
        }
        if (said && refused(said)) {
          say("video " + JSON.stringify({ name: name, status: said.text, refusal: said.text, seconds: seconds(said.at) }));
          stage = "done";
        }
        break;
      }
      case "watch":
        watchOver(now);
        break;
    }
  });
})();
