// Served at the end of the page in the test build (KORVANEL_TEST_PAGE_SCRIPT),
// after texture-sample.js: takes the real page through a whole export the way
// a user does, one step per `host` report. It chooses the encoder, sets 720p
// at 30 fps, opens the audio file, presses Record, plays the track, presses
// Stop near its end and waits while the page renders and the program writes
// the MP4. With `window.__exportBackground` set to "gif" or "trimmed" before
// it, it first switches off what moves or recolours the background and
// chooses the background in the native dialog: it watches a GIF animate for
// two seconds with the transport stopped; a trimmed video (its colours
// judged as `window.__exportColours` says) must say it loaded and show its
// colours, and the recording starts while it shows its last colour, so
// that the video loops while it is recorded, and ends once the log holds
// that loop, two of its colours and a few of its pictures (or near the
// track's end). Progress goes to the console
// as lines starting with "korvanel-e2e: ".
(function () {
  "use strict";
  var stage = "start";
  var lastSay = 0;
  // A benchmark placed before this script may ask for another resolution.
  var resolution = (window.__exportResolution || "720");
  var renderStart = 0;
  var gifSince = 0;
  var gifTextures = null;
  var oldTexture = "";
  var silentSince = 0;
  var retries = 0;
  // The trimmed video's recording is made again while the video stood
  // while it was recorded (a loaded machine's player, started or built
  // again meanwhile), for as long as RETAKE_MS from the first: the
  // recording must hold its loop to be judged.
  var firstTakeAt = 0;
  var RETAKE_MS = 480000;
  var paused = false;
  var background = window.__exportBackground || "none";
  var colours = window.__exportColours || null;
  var audioSince = 0;
  // How long the recording waits for the trimmed video's last colour: a
  // few of its loops, however slowly a loaded machine draws, and the time
  // a player that stood still takes to be started or built again (a
  // recording made while it stands holds one picture and no loop).
  var LAST_COLOUR_WAIT_MS = 240000;
  var recordingStartTime = null;

  // Whether the trimmed video's recording holds what is judged: its media
  // time went back to the start (a loop, counting the time it started at),
  // its frames show two of its colours and `colours.leastPictures` of its
  // pictures (each a seek of the render to a picture of its own). A
  // machine that draws a frame every few seconds needs a longer recording
  // for that than one that keeps pace.
  function trimmedRecorded() {
    var logged = recLog.map(function (entry) { return entry.d[RI.mTime]; });
    var times = [recordingStartTime].concat(logged);
    var looped = false;
    for (var i = 1; i < times.length; i++) {
      if (times[i] < times[i - 1] - 0.5) looped = true;
    }
    // A time's colour is its picture's, as the frames are judged: the
    // nearest picture (a logged time can lie a hair short of a picture's).
    var pictures = colours.editSeconds * colours.fps / colours.shows.length;
    var seen = new Set(logged.map(function (time) {
      return Math.min(colours.shows.length - 1, Math.floor(Math.max(0, Math.round(time * colours.fps)) / pictures));
    }));
    var own = new Set(logged.map(function (time) { return Math.round(time * colours.fps); }));
    return looped && seen.size >= 2 && own.size >= colours.leastPictures;
  }

  // The colour of `colours.palette` the background texture shows, or null.
  function textureColour() {
    return korvanelColourOf(korvanelTextureSample(), colours.palette, colours.tolerance, colours.most);
  }

  // Ends the recording under way (`stops` clicks on "stop": a second
  // cancels the render the first begins) and starts the track again.
  function recordAgain(stops) {
    for (var i = 0; i < stops; i++) document.getElementById("stop").click();
    silentSince = 0;
    paused = false;
    audioSince = 0;
    stage = "again";
  }

  function say(text) {
    console.log("korvanel-e2e: " + text);
  }

  // The player box's own buttons once they have handlers; until then the
  // command those buttons send.
  function press(id, command) {
    var button = document.getElementById(id);
    if (button && wiredEvents.has(id + " click") && !button.disabled) button.click();
    else send(command);
  }

  function choose(id, value) {
    var element = document.getElementById(id);
    element.value = value;
    element.dispatchEvent(new Event("change", { bubbles: true }));
  }

  function uncheck(id) {
    var element = document.getElementById(id);
    if (!element.checked) return;
    element.checked = false;
    element.dispatchEvent(new Event("change", { bubbles: true }));
  }

  on("captureDone", function (v) {
    renderStart = performance.now();
    say("captureDone " + JSON.stringify(v));
  });

  on("host", function (v) {
    var now = performance.now();
    if (now - lastSay > 5000) {
      lastSay = now;
      say("stage " + stage + " · " + document.getElementById("status").textContent);
    }
    switch (stage) {
      case "start":
        say("page ready");
        choose("format", "1280,720");
        choose("exportRes", resolution);
        choose("recordFps", "30");
        choose("syncMs", "0");
        if (!v.ffmpeg) document.getElementById("ffmpeg").click();
        stage = "encoder";
        break;
      case "encoder":
        if (!v.ffmpeg) break;
        say("encoder chosen");
        if (background === "none") {
          press("audioOpen", "loadAudio");
          stage = "audio";
          break;
        }
        ["bgFxOn", "autoOn", "driftOn", "kickZoomOn"].forEach(uncheck);
        oldTexture = JSON.stringify(korvanelTextureSample());
        document.getElementById("chooseBg").click();
        stage = "background";
        break;
      case "background":
        if (background === "trimmed") {
          // The video from the native dialog, once it is the background
          // and shows one of its colours.
          var status = document.getElementById("status").textContent;
          if (!(window.media && media.kind === "video" && status.indexOf("Loaded: " + colours.name + " ") === 0)) break;
          var shown = textureColour();
          if (colours.shows.indexOf(shown) < 0) break;
          say("background trimmed: loaded, shows " + shown + ", transport " + (v.playing ? "playing" : "stopped"));
          press("audioOpen", "loadAudio");
          stage = "audio";
          break;
        }
        // The GIF from the native dialog, watched for two seconds before
        // anything plays: its frames must reach the background texture.
        // The watch starts on the GIF's first frame in the texture, once no
        // background program is being built: a build holds frames for
        // seconds on a software renderer, and the GIF's clock with them.
        if (!(window.media && media.kind === "gif")) break;
        var gifTexture = JSON.stringify(korvanelTextureSample());
        if (!gifSince) {
          if (gifTexture === oldTexture || bgVariantQueue.length) break;
          gifSince = now;
          gifTextures = new Set();
        }
        gifTextures.add(gifTexture);
        if (now - gifSince < 2000) break;
        say("background gif: " + gifTextures.size + " different textures in " + ((now - gifSince) / 1000).toFixed(1) +
          " s, transport " + (v.playing ? "playing" : "stopped"));
        press("audioOpen", "loadAudio");
        stage = "audio";
        break;
      case "audio":
        if (!v.audioName || !(v.audioLength > 0)) break;
        // A background program still compiling holds frames for seconds on
        // a software renderer; on a loaded machine a short recording could
        // then capture almost none. The recording starts once they are built.
        if (bgVariantQueue.length) break;
        if (background === "trimmed") {
          if (!audioSince) audioSince = now;
          var last = colours.shows[colours.shows.length - 1];
          if (textureColour() !== last && now - audioSince < LAST_COLOUR_WAIT_MS) break;
          recordingStartTime = mediaTimeNow();
          say("recording starts on " + textureColour() + " after " + ((now - audioSince) / 1000).toFixed(1) + " s, at media time " +
            JSON.stringify(recordingStartTime));
        }
        if (!firstTakeAt) firstTakeAt = now;
        say("audio file " + v.audioName + ", " + v.audioLength + " s");
        document.getElementById("record").click();
        stage = "record";
        break;
      case "record":
        if (!recording || !(v.captureSamples > 0)) break;
        say("recording");
        press("audioPlay", "audioToggle");
        stage = "play";
        break;
      case "play":
        if (!v.playing) break;
        say("playing");
        stage = "playing";
        break;
      case "playing":
        // The recording stops near the track's end, or once playing has
        // ended for good: a loaded machine can hold the audio callbacks back
        // for over half a second, which the report shows as a moment of
        // not playing. The page itself ends a recording on such a moment, as
        // it does when the transport stops: then the recording is cancelled
        // and made again from the start, at most twice.
        if (!recording && v.seconds < v.audioLength - 0.4 && retries < 2) {
          retries++;
          say("the page ended the recording at " + v.seconds + " s of the track, when the transport reported a stop " +
            JSON.stringify({ audioPlaying: v.audioPlaying, audioOutput: v.audioOutput, audioPos: v.audioPos }) + "; recording again");
          recordAgain(1);
          break;
        }
        if (v.playing) silentSince = 0;
        else if (!silentSince) silentSince = now;
        // The trimmed video's recording ends once it holds what is judged.
        var enough = background === "trimmed" && recording && v.seconds >= colours.leastSeconds && trimmedRecorded();
        if (background === "trimmed" && recording && !enough && v.seconds >= v.audioLength - 0.4 && now - firstTakeAt < RETAKE_MS) {
          // Stop, then cancel the render that begins.
          say("the recording holds no loop of the video by the track's end (it stood while recorded): recording again");
          recordAgain(2);
          break;
        }
        if (recording && !enough && (!silentSince || now - silentSince < 3000) && v.seconds < v.audioLength - 0.4) break;
        if (recording) document.getElementById("stop").click();
        say("stopped at " + v.seconds + " s of the track" + (silentSince ? ", not playing for " + ((now - silentSince) / 1000).toFixed(1) + " s" : ""));
        // The logged frames' times and kick counts, to find the kicks in the video.
        say("log " + JSON.stringify(recLog.map(function (entry) { return [entry.t, entry.d[RI.kickSeq], entry.d[RI.mTime]]; })));
        stage = "render";
        break;
      case "again":
        // The cancelled export has ended; the track goes back to its start.
        if (rendering || v.exportBusy) break;
        if (v.audioPlaying) {
          if (!paused) press("audioPlay", "audioToggle");
          paused = true;
          break;
        }
        send("audioSeek", { fraction: 0 });
        stage = "audio";
        break;
      case "render":
        if (rendering) break;
        if (renderStart) {
          say("rendered in " + ((performance.now() - renderStart) / 1000).toFixed(1) + " s");
          renderStart = 0;
        }
        if (v.exportBusy) break;
        say((String(v.exportMessage).indexOf("Saved: ") === 0 ? "saved: " : "failed: ") + v.exportMessage +
          " · " + document.getElementById("status").textContent);
        stage = "done";
        break;
    }
  });
})();
