// The chrome object: one of seven shapes raymarched in a square and shaded
// with a studio reflection, tinted or colour-cycling, that turns, morphs,
// swells and glows with the music; or three rings of glowing points around
// its centre. The scope shapes that share the shape choice are drawn by the
// scope layer. Shaders: chrome-shaders.js.

var OBJ_RING_POINTS = 2600;        // points per ring
var OBJ_RINGS = 3;
var OBJ_RING_SHAPE = 7;
var OBJ_FIRST_SCOPE = 8;           // shapes from here on are the scope layer's
var OBJ_SHAPES = choiceCount("objShape");
var OBJ_COLOURS = choiceCount("objColor");
var OBJ_SIZE = paramBounds("objSize");
var OBJ_X = paramBounds("objX");
var OBJ_Y = paramBounds("objY");
var OBJ_RAYMARCH_UNIFORMS = ["res", "rect", "oA", "oB", "oC"];
var OBJ_RING_UNIFORMS = ["res", "rect", "rA", "rB"];
var OBJ_RING_LAYOUT = [["rp", 2]];

// The layer's GPU state, made on the first frame the object is drawn.
var objGL = null;

// (position around the ring, ring number) of every ring point.
function ringPoints() {
  const data = new Float32Array(2 * OBJ_RINGS * OBJ_RING_POINTS);
  let at = 0;
  for (let ring = 0; ring < OBJ_RINGS; ring++) {
    for (let i = 0; i < OBJ_RING_POINTS; i++) {
      data[at++] = i / OBJ_RING_POINTS;
      data[at++] = ring;
    }
  }
  return data;
}

function objBuild() {
  return {
    raymarch: logoProgram(OBJ_VS, OBJ_FS, OBJ_RAYMARCH_UNIFORMS, ["q"]),
    rings: logoProgram(RING_VS, RING_FS, OBJ_RING_UNIFORMS, ["rp"]),
    quad: staticBuffer(FX_QUAD),
    points: staticBuffer(ringPoints()),
    count: OBJ_RINGS * OBJ_RING_POINTS
  };
}

// Makes `objGL` once and returns it (null while the context is lost).
function objInit() {
  objGL = effectGLState(objGL, "Korvanel object layer disabled", objBuild);
  return objGL;
}

onContextRestored(function () {
  if (objGL && objGL.ok) objGL = null;
});

// An angle reduced to one turn: the shaders only turn by it, and a small
// number keeps its precision however long the page runs.
function objTurn(angle) {
  const a = fxFinite(angle) % (2 * Math.PI);
  return a < 0 ? a + 2 * Math.PI : a;
}

// Draws the object of `S.obj`; returns whether it drew. The object is off,
// the layer disabled, the context lost, or the shape a scope shape: false.
function objDraw(S) {
  const O = S.obj;
  if (!O || !O.on) return false;
  const shape = fxChoice(O.shape, OBJ_SHAPES);
  if (shape >= OBJ_FIRST_SCOPE || !effectCanDraw(objGL)) return false;
  const state = objInit();
  if (!state || !state.ok) return false;

  const W = canvas.width;
  const H = canvas.height;
  const side = H * fxBounded(O.size, OBJ_SIZE) * 1.25;
  if (!(side > 0)) return false;
  const cx = W * (0.5 + fxBounded(O.x, OBJ_X));
  const cy = H * (0.5 + fxBounded(O.y, OBJ_Y));
  const colourMode = fxChoice(O.col, OBJ_COLOURS);
  const chrome = colourMode === 0;
  const hue = fxFinite(O.hue) - Math.floor(fxFinite(O.hue));
  const morph = fxClamp(O.morph, 0, 1);
  const glow = fxClamp(O.glow, 0, 1);
  const kick = fxClamp(O.kick, 0, 1);
  const rotY = objTurn(O.rotY);
  const rotX = objTurn(O.rotX);
  const time = fxFinite(O.time);

  effectBlend(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
  if (shape === OBJ_RING_SHAPE) {
    const P = state.rings;
    const U = P.U;
    gl.useProgram(P.program);
    logoAttributes(P, state.points, 2, OBJ_RING_LAYOUT);
    gl.uniform2f(U.res, W, H);
    gl.uniform4f(U.rect, cx, cy, side / 2, 0);
    gl.uniform4f(U.rA, rotY, rotX, time, morph);
    const hueValue = chrome ? -100 : hue;
    const pointSize = Math.max(1.6, W / 1280 * 2.2);
    gl.uniform4f(U.rB, kick, hueValue, pointSize, 0);
    gl.drawArrays(gl.POINTS, 0, state.count);
    gl.uniform4f(U.rB, kick * glow * 1.5, hueValue, pointSize, 1);
    gl.drawArrays(gl.POINTS, 0, state.count);
  } else {
    const U = useQuadProgram(state.raymarch, state.quad);
    gl.uniform2f(U.res, W, H);
    gl.uniform4f(U.rect, cx - side / 2, cy - side / 2, side, side);
    gl.uniform4f(U.oA, shape, morph, time, glow);
    gl.uniform4f(U.oB, rotY, rotX, hue, colourMode);
    gl.uniform3f(U.oC, 3.47 / side, kick, 0);
    gl.drawArrays(gl.TRIANGLES, 0, 6);
  }
  effectEnd();
  return true;
}
