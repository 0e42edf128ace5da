// Served at the end of the page in the test build (KORVANEL_TEST_PAGE_SCRIPT),
// after texture-sample.js, by run_standalone_media.py: the standalone program
// without a running audio device. It opens an audio file and presses play
// the way a user does, reports what the player box then shows, then chooses
// each background video of `korvanelClips` (the file names, defined before
// this script) in turn in the native dialog and watches it with the
// transport stopped: through its first seconds of pictures, and then until
// new pictures have kept coming. The watch follows the video's own pictures,
// not the clock: a loaded machine that draws a frame or two a second, or a
// player that stalls and is started again, takes longer, and only a
// background that stops for good runs out the watch's deadline.
// Progress goes to the console as lines starting with "korvanel-e2e: ".
(function () {
  "use strict";
  var stage = "start";
  var since = 0;
  var lastSay = 0;
  // The first pictures end where the video's own time passes EARLY_SECONDS
  // (the pictures fed first, which a player that broke after them shows
  // too); LATE new media times and textures after that, over LATE_SECONDS
  // of the video's time at least, show it moving on. A background that
  // stops for good is reported after WATCH_MS: time for the page's nudges
  // and a rebuild of its player on a starved machine.
  var EARLY_SECONDS = 3;
  var LATE = 3;
  var LATE_SECONDS = 1;
  var WATCH_MS = 300000;
  var lateSince = null;
  var textures = null;
  var times = null;
  var lateTextures = null;
  var lateTimes = null;
  var stopped = true;
  var clip = 0;
  var watched = null;

  function say(text) {
    console.log("korvanel-e2e: " + text);
  }

  // A button once the page has wired it; until then nothing happens.
  function press(id) {
    var button = document.getElementById(id);
    if (!button || !wiredEvents.has(id + " click") || button.disabled) return false;
    button.click();
    return true;
  }

  on("host", function (v) {
    var now = performance.now();
    if (now - lastSay > 5000) {
      lastSay = now;
      say("stage " + stage + " · " + document.getElementById("status").textContent);
    }
    switch (stage) {
      case "start":
        if (!v.standalone || !press("audioOpen")) break;
        say("page ready");
        stage = "audio";
        break;
      case "audio":
        if (!v.audioName || !press("audioPlay")) break;
        say("audio file " + v.audioName + ", play pressed");
        since = now;
        stage = "play";
        break;
      case "play": {
        // Two seconds after play was pressed, as the user looks at the box.
        if (now - since < 2000) break;
        var output = document.getElementById("audioOutput");
        say("player " + JSON.stringify({
          play: document.getElementById("audioPlay").textContent,
          time: document.getElementById("audioTime").textContent,
          outputShown: !output.hidden && output.getClientRects().length > 0,
          outputText: output.textContent,
          audioPlaying: v.audioPlaying,
          audioOutput: v.audioOutput,
          playing: v.playing
        }));
        document.getElementById("chooseBg").click();
        stage = "video";
        break;
      }
      case "video": {
        // Watched from the start: the clip's loop falls after the watch, as
        // a loop's seek can take seconds when a loaded machine draws a
        // frame or two a second. A clip that fails is reported at once.
        var status = document.getElementById("status").textContent;
        if (status.indexOf("Media could not be loaded") === 0) {
          say("video " + JSON.stringify({ name: korvanelClips[clip], status: status }));
          stage = "done";
          break;
        }
        if (!(window.media && media.kind === "video" && media !== watched && status.indexOf("Loaded: " + korvanelClips[clip] + " ") === 0)) break;
        watched = media;
        stopped = true;
        since = now;
        textures = new Set();
        times = new Set();
        lateTextures = new Set();
        lateTimes = new Set();
        lateSince = null;
        stage = "watch";
        break;
      }
      case "watch": {
        stopped = stopped && v.playing !== true;
        var texture = JSON.stringify(korvanelTextureSample());
        var time = mediaTimeNow();
        // A video that stalls after its first pictures moves only early on:
        // what it shows after them counts only where it is new.
        if (lateSince === null && time >= EARLY_SECONDS) lateSince = now;
        if (lateSince !== null && !textures.has(texture)) lateTextures.add(texture);
        if (lateSince !== null && !times.has(time)) lateTimes.add(time);
        textures.add(texture);
        times.add(time);
        var late = Array.from(lateTimes);
        var lateSeconds = late.length ? Math.max.apply(null, late) - Math.min.apply(null, late) : 0;
        var moved = lateTextures.size >= LATE && lateTimes.size >= LATE && lateSeconds >= LATE_SECONDS;
        if (!moved && now - since < WATCH_MS) break;
        // The other counts are for reading a failure.
        say("video " + JSON.stringify({
          name: korvanelClips[clip],
          textures: textures.size,
          mediaTimes: times.size,
          lateTextures: lateTextures.size,
          lateMediaTimes: lateTimes.size,
          lateSeconds: lateSeconds,
          seconds: (now - since) / 1000,
          earlySeconds: lateSince === null ? null : (lateSince - since) / 1000,
          transportStopped: stopped,
          sourceBuffers: media.sourceBuffers,
          error: media.el.error ? media.el.error.code : 0,
          status: document.getElementById("status").textContent
        }));
        clip++;
        if (clip < korvanelClips.length) {
          document.getElementById("chooseBg").click();
          stage = "video";
        } else {
          stage = "done";
        }
        break;
      }
    }
  });
})();
