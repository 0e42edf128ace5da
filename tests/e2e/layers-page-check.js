// Appended to the assembled page by the drawing layers' end-to-end run. It
// collects page errors, reports once the page has drawn with both layers
// off, and on the native event `layersOn` switches the particle cloud on
// through its control and hands the logo layer a decoded logo picture the way
// the media area does; once both show it reports where they are drawn.
(function () {
  "use strict";
  var backend = window.__JUCE__.backend;
  var errors = [];
  window.addEventListener("error", function (event) { errors.push("error: " + event.message); });
  window.addEventListener("unhandledrejection", function (event) { errors.push("rejection: " + String(event.reason)); });
  var consoleError = console.error;
  console.error = function () {
    errors.push("console: " + Array.prototype.map.call(arguments, String).join(" "));
    return consoleError.apply(console, arguments);
  };

  function canvasBox() {
    var r = output.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height, pixelsWide: output.width, pixelsHigh: output.height };
  }

  function report(type, extra) {
    var command = { type: type, errors: errors.slice(), status: document.getElementById("status").textContent, canvas: canvasBox() };
    for (var key in extra) command[key] = extra[key];
    backend.emitEvent("command", command);
  }

  function afterFrames(count, then) {
    var seen = 0;
    var step = function () {
      if (++seen >= count) then();
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }

  window.addEventListener("load", function () {
    afterFrames(5, function () { report("layersOff", {}); });
  });

  backend.addEventListener("layersOn", function () {
    var toggle = document.getElementById("granuleOn");
    if (!toggle.checked) toggle.click();
    ["logoVertical", "logoHorizontal"].forEach(function (id) {
      var select = document.getElementById(id);
      select.value = "center";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    var logo = document.createElement("canvas");
    logo.width = 200;
    logo.height = 100;
    var ctx = logo.getContext("2d");
    ctx.fillStyle = "#00ff00";
    ctx.fillRect(0, 0, 200, 100);
    logoImage = logo;
    logoUpload(logo);

    var shown = function () {
      var w = 0.14 * output.width;
      var corner = videoLogoPosition(output.width, output.height, w, w / 2, "center", "center");
      report("layersShown", {
        logo: { x: corner.x, y: corner.y, width: w, height: w / 2 },
        granuleOn: toggle.checked,
        blend: KorvanelGranules.blend,
        logoOk: Boolean(logoGL && logoGL.ok)
      });
    };
    var wait = function () {
      if (KorvanelGranules.blend > 0.99 && KorvanelGranules.ready && logoGL && logoGL.source === logo) afterFrames(3, shown);
      else requestAnimationFrame(wait);
    };
    requestAnimationFrame(wait);
  });
})();
