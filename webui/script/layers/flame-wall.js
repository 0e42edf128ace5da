// The flame wall: a row of noise flames along the bottom edge, added to the
// picture on the WebGL canvas in one full-screen pass. The flames grow on
// the kick and lean with the wind; their colours are the flame palette the
// 2D fire shares (`fireCols`). Drawn while the fire is on and its flames are
// at least 1 % high.

var FX_FLAME_FS = [
  GL_FS_PRECISION,
  // fA = (fire clock, flame height, aspect, kick), fB = (wind, gain, 0, 0);
  // c1, c2, c3 dark, middle and hot colour.
  "uniform vec4 fA, fB;",
  "uniform vec3 c1, c2, c3;",
  "varying vec2 uv;",
  CLOUD_NOISE,
  "void main() {",
  "  float T = fA.x;",
  "  float kk = fA.w;",
  "  float gain = fB.y;",
  "  vec2 p = uv * 0.5 + 0.5;",
  "  float x = p.x * fA.z;",
  "  float y = p.y;",
  "  vec3 colour = c2 * exp(-3.6 * y) * 0.07 * gain * (0.8 + kk);",
  "  float heat = 0.0;",
  "  float tongue = fbm(vec3(2.1 * x, 3.1, 0.4 * T));",
  "  float hh = fA.y * (1.0 + 0.55 * kk) * (0.4 + 1.15 * tongue);",
  "  float yy = y / max(hh, 0.02);",
  // Above 1.2 flame heights no flame reaches (the noise stays below 1), so
  // the two costlier octave sums are left out there.
  "  if (yy < 1.2) {",
  "    vec3 q = vec3(3.2 * x + 1.8 * fB.x * yy, 2.4 * y - 1.45 * T, 0.45 * T);",
  "    float w1 = fbm(1.3 * q + vec3(0.0, -0.7 * T, 7.0));",
  "    float n = fbm(q + vec3(0.95 * w1, 0.45 * w1, 0.0));",
  "    float f = 1.4 * n + 1.15 * (1.0 - yy) - 0.82;",
  "    heat = clamp(1.45 * f, 0.0, 1.0) * (1.0 - smoothstep(0.55, 1.2, yy + 0.25 * (1.0 - n)));",
  "    vec3 flame = mix(mix(c1, c2, smoothstep(0.0, 0.5, heat)), c3, smoothstep(0.5, 1.1, heat));",
  "    colour += flame * heat * gain * 0.85;",
  "  }",
  "  gl_FragColor = vec4(colour, clamp(heat, 0.0, 1.0));",
  "}"
].join("\n");

// The layer's GPU state, made on the first frame the flames show.
var fireGLo = null;
var FIRE_FLAMES = paramBounds("fiFlames");
var FIRE_WIND = paramBounds("fiWind");
var FIRE_BEAT = paramBounds("fiBeat");

function fireBuild() {
  return quadProgram(CLOUD_VS, FX_FLAME_FS, ["fA", "fB", "c1", "c2", "c3"]);
}

onContextRestored(function () {
  if (fireGLo && fireGLo.ok) fireGLo = null;
});

// Draws the flame wall of the effect record `S.fx4`.
function fireGL(S) {
  const F = S.fx4;
  if (!F || !(F.fiOn > 0)) return;
  const flames = fxBounded(F.fiFlames, FIRE_FLAMES);
  if (flames < 0.01 || !effectCanDraw(fireGLo)) return;
  fireGLo = effectGLState(fireGLo, "Korvanel flames disabled", fireBuild);
  if (!fireGLo || !fireGLo.ok) return;
  const cols = fireCols(F);
  const U = useQuadProgram(fireGLo.program, fireGLo.quad);
  gl.uniform4f(U.fA, fxFinite(F.fiT), 0.1 + 0.5 * flames, canvas.width / canvas.height,
    fxClamp(F.kick, 0, 1) * fxBounded(F.fiBeat, FIRE_BEAT));
  gl.uniform4f(U.fB, fxBounded(F.fiWind, FIRE_WIND), 0.7 + 0.5 * flames, 0, 0);
  gl.uniform3f(U.c1, cols[0][0], cols[0][1], cols[0][2]);
  gl.uniform3f(U.c2, cols[1][0], cols[1][1], cols[1][2]);
  gl.uniform3f(U.c3, cols[2][0], cols[2][1], cols[2][2]);
  effectBlend(gl.ONE, gl.ONE);
  gl.drawArrays(gl.TRIANGLES, 0, 6);
  effectEnd();
}
