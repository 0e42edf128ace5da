// The frame composer: draws one complete picture from one frame state `S`,
// for the live loop and for the offline renderer alike. The WebGL layers draw
// into the WebGL canvas, the result is copied onto the visible canvas
// `output` once, and the 2D layers draw on top. When nothing needs that copy
// (`pictureNeedsCopy`), `output` stays transparent over the WebGL canvas,
// which is then shown beneath it: the screen looks the same and the
// full-canvas copy is saved. Every layer runs in its own
// guard: a WebGL layer that fails stays off until the page is loaded again,
// a 2D layer that fails is tried again next frame, and nothing a layer does
// stops the frame or the loop.
//
// The layers join by defining their entry point (and, for the WebGL layers,
// their GPU state object with its `ok` flag); a slot whose entry point does
// not exist yet is skipped.

var output = $("output");
var paint = output.getContext("2d");

// The copy rules: functions of the frame state that say whether this frame's
// picture must be copied onto `output`. A layer that reads the picture (pixels,
// filters, `output` as a source) or blends onto it in a way that a canvas
// stacked over the WebGL canvas cannot reproduce (any operation other than
// plain source-over) adds its rule with `addPictureCopyRule(fn)`; the rule
// answers true while the layer is on in `S`. A recording or render always
// gets the copy, since it reads `output`.
var pictureCopyRules = [];
var pictureStacked = false;        // the WebGL canvas is shown beneath `output`
var pictureBehind = false;         // ... and this frame's picture is not in `output`'s pixels
var pictureClear = false;          // `output` holds no pixels

function addPictureCopyRule(rule) {
  pictureCopyRules.push(rule);
}

function pictureNeedsCopy(S) {
  if (recording || rendering) return true;
  for (const rule of pictureCopyRules) {
    if (rule(S)) return true;
  }
  return false;
}

// Copies the WebGL picture onto `output`, or leaves `output` transparent
// over the shown WebGL canvas.
function placePicture(S) {
  const copy = pictureNeedsCopy(S);
  pictureBehind = !copy;
  if (copy) {
    paint.drawImage(canvas, 0, 0);
    pictureClear = false;
  } else if (!pictureClear) {
    paint.clearRect(0, 0, output.width, output.height);
    pictureClear = true;
  }
  // The WebGL canvas is hidden while `output` covers it: nothing to composite.
  if (pictureStacked === copy) {
    pictureStacked = !copy;
    if (pictureStacked) fitStackedCanvas();
    canvas.classList.toggle("shown", pictureStacked);
  }
}

// Lays the shown WebGL canvas exactly over `output` (the canvas stays in its
// own place in the document, after the screen; `main` holds both).
function fitStackedCanvas() {
  const box = output.getBoundingClientRect();
  const holder = canvas.parentElement;
  const origin = holder.getBoundingClientRect();
  const style = canvas.style;
  style.left = (box.left - origin.left - holder.clientLeft) + "px";
  style.top = (box.top - origin.top - holder.clientTop) + "px";
  style.width = box.width + "px";
  style.height = box.height + "px";
}

if (typeof ResizeObserver === "function") {
  const watcher = new ResizeObserver(function () { if (pictureStacked) fitStackedCanvas(); });
  for (const element of [output.parentElement, canvas.parentElement, document.querySelector(".info")]) {
    if (element) watcher.observe(element);
  }
}

// Puts the WebGL picture into `output` beneath what the 2D layers drew, so
// that whoever reads `output` (its pixels or its image) gets the picture the
// screen shows, stacked or not.
function settlePicture() {
  if (!pictureBehind) return;
  pictureBehind = false;
  pictureClear = false;
  paint.save();
  resetPaint();
  paint.globalCompositeOperation = "destination-over";
  paint.drawImage(canvas, 0, 0);
  paint.restore();
}

// The readers are looked up on their prototypes at each call, so that a
// replacement made there later (as tests do) is still the one called.
(function () {
  paint.getImageData = function () {
    settlePicture();
    return CanvasRenderingContext2D.prototype.getImageData.apply(paint, arguments);
  };
  for (const name of ["toDataURL", "toBlob"]) {
    output[name] = function () {
      settlePicture();
      return HTMLCanvasElement.prototype[name].apply(output, arguments);
    };
  }
})();

function layerSlot(label, entry, glState) {
  return { label: label, entry: entry, glState: glState || null, off: false };
}

// WebGL layers after the particle cloud, in drawing order.
var GL_LAYER_SLOTS = [
  layerSlot("Korvanel cloud",
    function () { return typeof cloudDraw === "function" ? cloudDraw : null; },
    function () { return typeof cloudGL !== "undefined" ? cloudGL : null; }),
  layerSlot("Korvanel flames",
    function () { return typeof fireGL === "function" ? fireGL : null; },
    function () { return typeof fireGLo !== "undefined" ? fireGLo : null; }),
  layerSlot("Korvanel object",
    function () { return typeof objDraw === "function" ? objDraw : null; },
    function () { return typeof objGL !== "undefined" ? objGL : null; })
];

var LOGO_SLOT = layerSlot("Korvanel logo",
  function () { return typeof logoDraw === "function" ? logoDraw : null; },
  function () { return typeof logoGL !== "undefined" ? logoGL : null; });

// The 2D layers on `output`, in drawing order.
var LAYER_2D_SLOTS = [
  layerSlot("Korvanel 3D", function () { return typeof scene3dDraw === "function" ? scene3dDraw : null; }),
  layerSlot("Korvanel dust", function () { return typeof dustMassDraw === "function" ? dustMassDraw : null; }),
  layerSlot("Korvanel water", function () { return typeof waterDraw === "function" ? waterDraw : null; }),
  layerSlot("Korvanel atmosphere", function () { return typeof atmoDraw === "function" ? atmoDraw : null; }),
  layerSlot("Korvanel fire", function () { return typeof fireDraw2D === "function" ? fireDraw2D : null; }),
  layerSlot("Korvanel lights", function () { return typeof drawLights === "function" ? drawLights : null; }),
  layerSlot("Korvanel laser", function () { return typeof drawLasers === "function" ? drawLasers : null; }),
  layerSlot("Korvanel scope", function () { return typeof drawScope === "function" ? drawScope : null; }),
  layerSlot("Korvanel spectrum", function () { return typeof drawSpectrum === "function" ? drawSpectrum : null; }),
  layerSlot("Korvanel text", function () { return typeof textDraw === "function" ? textDraw : null; }),
  layerSlot("Korvanel lens", function () { return typeof lensDraw === "function" ? lensDraw : null; }),
  layerSlot("Korvanel 3d", function () { return typeof applyAnaglyph === "function" ? applyAnaglyph : null; }),
  layerSlot("Korvanel drops", function () { return typeof dropsDraw === "function" ? dropsDraw : null; }),
  layerSlot("Korvanel filters", function () { return typeof applyFilters === "function" ? applyFilters : null; })
];

// Runs one WebGL layer unless it is off; a failure switches it off for the
// life of the page and gives the shared WebGL state back. Returns the
// layer's result.
function runGlLayer(slot, S) {
  const draw = slot.entry();
  const state = slot.glState();
  if (!draw || slot.off || (state && state.ok === false)) return undefined;
  try {
    return draw(S);
  } catch (error) {
    slot.off = true;
    if (state) state.ok = false;
    console.error(slot.label, error);
    granuleRestore();
    return undefined;
  }
}

// The particle cloud: replayed inputs in a rendered frame, the live renderer
// otherwise. A failing live renderer is removed until the page is loaded again.
function drawParticles(S, dt, light) {
  const granules = window.KorvanelGranules;
  if (S.replay) {
    if (!(S.replay.blend > 0.001) || typeof granuleDraw !== "function") return;
    try {
      granuleDraw(S.replay, S.vals.light);
    } catch (error) {
      console.error("Korvanel particle replay", error);
    } finally {
      granuleRestore();
    }
    return;
  }
  if (typeof granules.render !== "function") return;
  try {
    granules.render(dt, light);
  } catch (error) {
    granules.render = null;
    granules.blend = 0;
    console.error("Korvanel particle renderer disabled", error);
    notice("Particle renderer disabled: " + (error && error.message ? error.message : String(error)));
    granuleRestore();
  }
}

function pictureSize(picture) {
  return [picture.naturalWidth || picture.videoWidth || picture.width || 0,
    picture.naturalHeight || picture.videoHeight || picture.height || 0];
}

// The logo picture as it is, 14 % of the frame wide (at most 16 % high),
// when the logo layer did not draw it.
function drawPlainLogo(S) {
  const size = pictureSize(logoImage);
  if (!(size[0] > 0 && size[1] > 0)) return;
  const W = output.width;
  const H = output.height;
  let w = 0.14 * W;
  let h = w * size[1] / size[0];
  if (h > 0.16 * H) {
    w *= 0.16 * H / h;
    h = 0.16 * H;
  }
  const corner = videoLogoPosition(W, H, w, h, S.logoV, S.logoH);
  paint.drawImage(logoImage, corner.x, corner.y, w, h);
}

function resetPaint() {
  paint.setTransform(1, 0, 0, 1, 0, 0);
  paint.globalAlpha = 1;
  paint.globalCompositeOperation = "source-over";
  if ("filter" in paint) paint.filter = "none";
}

function drawScene(S, dt, light) {
  if (!gl) return;
  drawBackground(S);
  drawParticles(S, dt, light);
  for (const slot of GL_LAYER_SLOTS) runGlLayer(slot, S);
  const logoDrawn = runGlLayer(LOGO_SLOT, S) === true;

  resetPaint();
  placePicture(S);
  if (logoImage && !logoDrawn) {
    pictureClear = false;
    try {
      drawPlainLogo(S);
    } catch (error) {
      console.error("Korvanel logo", error);
    }
  }

  for (const slot of LAYER_2D_SLOTS) {
    const draw = slot.entry();
    if (!draw) continue;
    pictureClear = false;
    paint.save();
    try {
      draw(S);
    } catch (error) {
      console.error(slot.label, error);
    }
    paint.restore();
  }
}
