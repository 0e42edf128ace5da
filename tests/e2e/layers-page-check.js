// Appended to the assembled page by the drawing layers' end-to-end run. It
// collects page errors, reports once the page has drawn with every layer
// off, and on the native event `layersOn` switches the particle cloud on
// through its control and hands the logo layer a decoded logo picture the way
// the media area does; once both show it reports where they are drawn. On
// `effectsOn` it switches the volume clouds, the flame wall and the chrome
// object on through their controls and watches each one's own draw in the
// live frames: how many pixels of the WebGL canvas it changed, and where.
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

  // Sets a control as the user does: the value, then a bubbling change event.
  function setControl(id, value) {
    var element = document.getElementById(id);
    if (element.type === "checkbox") {
      if (element.checked !== value) element.click();
      return;
    }
    element.value = String(value);
    element.dispatchEvent(new Event("input", { bubbles: true }));
    element.dispatchEvent(new Event("change", { bubbles: true }));
  }

  backend.addEventListener("effectsOn", function () {
    var width = canvas.width;
    var height = canvas.height;
    var before = new Uint8Array(4 * width * height);
    var after = new Uint8Array(4 * width * height);
    // Per layer, from its latest live draw: changed pixels in all and in the
    // object's square (x0, y0, x1, y1; y down), and the summed change of
    // every channel in all and in the bottom third.
    var square = null;
    var seen = {};
    var watch = function (draw, label) {
      return function (S) {
        gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, before);
        var result = draw(S);
        gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, after);
        var counts = { all: 0, inSquare: 0, change: 0, bottomChange: 0 };
        for (var i = 0; i < after.length; i += 4) {
          var change = Math.abs(after[i] - before[i]) + Math.abs(after[i + 1] - before[i + 1]) + Math.abs(after[i + 2] - before[i + 2]);
          if (change === 0) continue;
          var x = (i / 4) % width;
          var y = height - 1 - Math.floor(i / 4 / width);
          counts.all++;
          counts.change += change;
          if (square && x >= square[0] && x < square[2] && y >= square[1] && y < square[3]) counts.inSquare++;
          if (y >= 2 * height / 3) counts.bottomChange += change;
        }
        seen[label] = counts;
        return result;
      };
    };
    GL_LAYER_SLOTS.forEach(function (slot) {
      var draw = slot.entry();
      var watched = draw ? watch(draw, slot.label) : null;
      slot.entry = function () { return watched; };
    });

    // The eclipse keeps software rendering quick; every mode is the same
    // program. The object sits left of the logo.
    setControl("cloudMode", "eclipse");
    setControl("cloudOn", true);
    setControl("fiFlames", 1);
    setControl("fiColor", "blue");
    setControl("fiOn", true);
    setControl("objShape", "cube");
    setControl("objX", -0.3);
    setControl("objSize", 0.7);
    setControl("objOn", true);
    var side = height * 0.7 * 1.25;
    var cx = width * 0.2;
    square = [Math.floor(cx - side / 2) - 1, Math.floor(height / 2 - side / 2) - 1, Math.ceil(cx + side / 2) + 1, Math.ceil(height / 2 + side / 2) + 1];

    var shown = function () {
      report("effectsShown", {
        layers: seen,
        square: { x: square[0], y: square[1], width: square[2] - square[0], height: square[3] - square[1] },
        on: { cloud: document.getElementById("cloudOn").checked, fire: document.getElementById("fiOn").checked, object: document.getElementById("objOn").checked },
        ok: { cloud: Boolean(cloudGL && cloudGL.ok), fire: Boolean(fireGLo && fireGLo.ok), object: Boolean(objGL && objGL.ok) }
      });
    };
    var wait = function () {
      var all = ["Korvanel cloud", "Korvanel flames", "Korvanel object"].every(function (label) { return seen[label] && seen[label].all > 0; });
      if (all) afterFrames(3, shown);
      else requestAnimationFrame(wait);
    };
    requestAnimationFrame(wait);
  });
})();
