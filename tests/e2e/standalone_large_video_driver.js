// Served at the end of the page in the test build (KORVANEL_TEST_PAGE_SCRIPT)
// by run_standalone_large_video.py. Once the standalone program's page is up
// and has drawn `korvanelLargeVideo.settleFrames` frames over at least
// `settleSeconds` (its own memory has grown to what it needs by then), it
// says "ready", waits `waitSeconds` (the test reads the web process's
// memory meanwhile) and chooses the background in the native dialog; once
// the video has loaded it watches the page's media time until `playSeconds`
// of it have shown or `watchSeconds` have passed, and reports "video
// {...}". Lines go to the console starting with "korvanel-e2e: ".
(function () {
  "use strict";
  var settings = korvanelLargeVideo;
  var stage = "start";
  var readyAt = 0;
  var chosenAt = 0;
  var loadedAt = 0;
  var top = 0;
  var lastSay = 0;
  var frames = 0;
  var upAt = 0;

  (function count() {
    frames++;
    requestAnimationFrame(count);
  })();

  function say(text) {
    console.log("korvanel-e2e: " + text);
  }

  function report(now, extra) {
    say("video " + JSON.stringify(Object.assign({
      status: document.getElementById("status").textContent,
      secondsToLoad: loadedAt ? (loadedAt - chosenAt) / 1000 : null,
      played: top,
      sourceBuffers: Boolean(window.media && media.sourceBuffers)
    }, extra || {})));
    stage = "done";
  }

  on("host", function (v) {
    var now = performance.now();
    if (now - lastSay > 5000) {
      lastSay = now;
      say("stage " + stage + " · media time " + (window.media ? mediaTimeNow().toFixed(2) : "-") + " · " + document.getElementById("status").textContent);
    }
    switch (stage) {
      case "start":
        if (!v.standalone || !wiredEvents.has("chooseBg click")) break;
        if (!upAt) {
          upAt = now;
          frames = 0;
        }
        if (frames < settings.settleFrames || now - upAt < settings.settleSeconds * 1000) break;
        say("ready");
        readyAt = now;
        stage = "wait";
        break;
      case "wait":
        if (now - readyAt < settings.waitSeconds * 1000 || $("chooseBg").disabled) break;
        $("chooseBg").click();
        chosenAt = now;
        say("chose the background");
        stage = "load";
        break;
      case "load": {
        var status = document.getElementById("status").textContent;
        if (/^Media could not be loaded/.test(status)) {
          report(now);
          break;
        }
        if (!(window.media && media.kind === "video" && status.indexOf("Loaded: " + settings.name + " ") === 0)) break;
        loadedAt = now;
        say("loaded");
        stage = "watch";
        break;
      }
      case "watch":
        top = Math.max(top, mediaTimeNow());
        if (top >= settings.playSeconds) report(now);
        else if (now - loadedAt > settings.watchSeconds * 1000) report(now, { timedOut: true });
        break;
    }
  });
})();
