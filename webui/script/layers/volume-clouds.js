// The volume clouds: a storm tunnel with lightning, a billowing cloud or
// shock discs raymarched through noise, or an eclipse drawn directly, in one
// full-screen pass blended over the picture on the WebGL canvas. Every kick
// brightens, thickens and moves the lightning. Shaders: cloud-shaders.js.

// The layer's GPU state, made on the first frame the clouds are on: null
// until then, `ok` false when it could not be made or failed while drawing.
var cloudGL = null;

// Dark and bright colour of each palette of `cloudColor` before "custom".
var CLOUD_PALETTES = [
  [[0.32, 0.015, 0.01], [1, 0.32, 0.05]],
  [[0.1, 0.1, 0.11], [0.95, 0.95, 1]],
  [[0.015, 0.05, 0.22], [0.3, 0.55, 1]],
  [[0.13, 0.015, 0.22], [0.78, 0.3, 1]],
  [[0.015, 0.15, 0.04], [0.35, 1, 0.4]],
  [[0.22, 0.09, 0], [1, 0.75, 0.2]]
];
var CLOUD_MODES = choiceCount("cloudMode");
var CLOUD_COLOURS = choiceCount("cloudColor");
var CLOUD_HUE = paramBounds("cloudHue");
var CLOUD_DENSITY = paramBounds("cloudDensity");
var CLOUD_SCALE = paramBounds("cloudScale");
var CLOUD_LIGHTNING = paramBounds("cloudLightning");
var CLOUD_BEAT = paramBounds("cloudBeat");
var CLOUD_OPACITY = paramBounds("cloudOpacity");
var CLOUD_SIZE = paramBounds("cloudSize");
var cloudCustom = { hue: NaN, pair: [[0, 0, 0], [0, 0, 0]] };

// The dark and bright colour of a palette index (0 to 6) and custom hue:
// the custom pair is made from the pure colour of the hue.
function cloudCols(col, hue) {
  if (col < CLOUD_PALETTES.length) return CLOUD_PALETTES[col];
  if (cloudCustom.hue !== hue) {
    const dark = cloudCustom.pair[0];
    const bright = cloudCustom.pair[1];
    hueColor(hue, bright);
    for (let c = 0; c < 3; c++) {
      bright[c] = 0.25 + 0.75 * bright[c];
      dark[c] = 0.18 * bright[c];
    }
    cloudCustom.hue = hue;
  }
  return cloudCustom.pair;
}

function cloudBuild() {
  return quadProgram(CLOUD_VS, CLOUD_FS, ["cA", "cB", "cC", "col1", "col2"]);
}

onContextRestored(function () {
  if (cloudGL && cloudGL.ok) cloudGL = null;
});

// Draws the clouds of `S.cloud` when they are on and can be seen.
function cloudDraw(S) {
  const C = S.cloud;
  if (!C || !C.on || !effectCanDraw(cloudGL)) return;
  cloudGL = effectGLState(cloudGL, "Korvanel clouds disabled", cloudBuild);
  if (!cloudGL || !cloudGL.ok) return;
  // Colour and alpha are scaled by the opacity: at 0 nothing would change.
  const opacity = fxBounded(C.op, CLOUD_OPACITY);
  if (!(opacity > 0)) return;
  const beat = fxBounded(C.beat, CLOUD_BEAT);
  const kick = fxClamp(C.kick, 0, 1);
  const pair = cloudCols(fxChoice(C.col, CLOUD_COLOURS), fxBounded(C.hue, CLOUD_HUE));
  const dark = pair[0];
  const bright = pair[1];
  const U = useQuadProgram(cloudGL.program, cloudGL.quad);
  gl.uniform4f(U.cA, fxFinite(C.t), fxBounded(C.dens, CLOUD_DENSITY) * (1 + 0.5 * beat * kick), fxBounded(C.sc, CLOUD_SCALE),
    fxChoice(C.mode, CLOUD_MODES));
  gl.uniform4f(U.cB, kick * beat, kick * fxBounded(C.light, CLOUD_LIGHTNING), fxFinite(C.seed), canvas.width / canvas.height);
  gl.uniform4f(U.cC, fxBounded(C.size, CLOUD_SIZE), opacity, 1, 0);
  gl.uniform3f(U.col1, dark[0], dark[1], dark[2]);
  gl.uniform3f(U.col2, bright[0], bright[1], bright[2]);
  effectBlend(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
  gl.drawArrays(gl.TRIANGLES, 0, 6);
  effectEnd();
}
