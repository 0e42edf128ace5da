// Served at the end of the page in the test build (KORVANEL_TEST_PAGE_SCRIPT),
// after texture-sample.js, by run_standalone_drop.py, which drags files onto
// the standalone program's window with a real X drag. The page only reports:
// whether the screen shows its drop layer, the status line, the background
// slot's revision it shows and how much of the background texture is red
// (the dropped picture is), each time one of them changes; and every
// `mediaReady`. Lines start with "korvanel-e2e: ".
(function () {
  "use strict";
  var last = "";

  function say(text) {
    console.log("korvanel-e2e: " + text);
  }

  function redShare() {
    var sample = korvanelTextureSample();
    var red = sample.filter(function (p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; }).length;
    return sample.length ? red / sample.length : 0;
  }

  on("mediaReady", function (media) {
    say("mediaReady " + JSON.stringify(media));
  });

  on("host", function () {
    var state = JSON.stringify({
      dropping: document.querySelector(".screen").classList.contains("dropping"),
      status: document.getElementById("status").textContent,
      bgRev: loadedRev.bg,
      red: redShare() >= 0.8
    });
    if (state === last) return;
    last = state;
    say("state " + state);
  });
})();
