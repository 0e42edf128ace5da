// Helpers of the effect layers that draw with shaders on the page's WebGL
// canvas (volume clouds, flame wall, chrome object): building a layer's GPU
// state once, keeping a lost context apart from a failed layer, the quad they
// draw, and holding the frame state's values to their controls' ranges.

// Two triangles over -1 to 1, two floats a corner.
var FX_QUAD = new Float32Array([-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]);
var FX_QUAD_LAYOUT = [["q", 2]];

// The [lowest, highest] value of a float parameter's control.
function paramBounds(id) {
  for (const spec of PARAM_SPECS) {
    if (spec.id === id) return [spec.lo, spec.hi];
  }
  throw new Error("no parameter " + id);
}

// How many keys a choice parameter offers.
function choiceCount(id) {
  return CHOICE_KEYS.get(id).length;
}

// `value` held to [lo, hi]; anything that is not a number gives lo. Frame
// states can be replayed or crafted, so a layer never trusts them to stay
// inside the ranges their controls allow.
function fxClamp(value, lo, hi) {
  return value >= lo ? (value <= hi ? value : hi) : lo;
}

function fxBounded(value, bounds) {
  return fxClamp(value, bounds[0], bounds[1]);
}

// A choice index: the nearest of 0 to count - 1.
function fxChoice(value, count) {
  return fxClamp(Math.round(value), 0, count - 1);
}

// A clock or a counter: itself when it is a finite number, else 0.
function fxFinite(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// Whether a layer with GPU state `state` (null before its first use) can
// draw now: it has not failed, and the context is there and not lost.
function effectCanDraw(state) {
  return !(state && !state.ok) && Boolean(gl) && !gl.isContextLost();
}

// Makes a layer's GPU state with `build` unless `current` already holds it,
// and returns the state. While the context is lost nothing is made and null
// is returned, so the layer is made once the context is back; any other
// failure logs `label` with the error and gives a state whose `ok` is false,
// which keeps the layer off until the page is loaded again.
function effectGLState(current, label, build) {
  if (current) return current;
  if (!gl || gl.isContextLost()) return null;
  try {
    const made = build();
    made.ok = true;
    return made;
  } catch (error) {
    if (gl.isContextLost()) return null;
    console.error(label, error);
    return { ok: false };
  } finally {
    granuleRestore();
  }
}

// A program drawn over `FX_QUAD` with the layer's own quad buffer.
function quadProgram(vs, fs, uniforms) {
  return { program: logoProgram(vs, fs, uniforms, ["q"]), quad: staticBuffer(FX_QUAD) };
}

// Puts program `P` in use over the quad buffer `quad`; returns its uniforms.
function useQuadProgram(P, quad) {
  gl.useProgram(P.program);
  logoAttributes(P, quad, 2, FX_QUAD_LAYOUT);
  return P.U;
}

// Blending with the given factors, depth testing off, for a layer's draws.
function effectBlend(source, destination) {
  gl.disable(gl.DEPTH_TEST);
  gl.enable(gl.BLEND);
  gl.blendFunc(source, destination);
}

// Ends a layer's draws: blending off and the shared state handed back.
function effectEnd() {
  gl.disable(gl.BLEND);
  granuleRestore();
}

// A restored context has none of the old GPU objects: `reset` drops a
// layer's working state so that it is made again on its next draw (a layer
// that failed stays off).
function onContextRestored(reset) {
  canvas.addEventListener("webglcontextrestored", reset);
}
