// GLSL of the 3D scene's four programs (GLSL ES 1.00, so the same sources
// run on WebGL2 and WebGL1): glass cubes, the user's model, the procedural
// backgrounds and the star streaks. Colours leave the shaders premultiplied.

// Hash, value noise, five-octave fbm and a smoothstep whose edges may come
// in either order.
var S3_GLSL_NOISE = [
  "float hs(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }",
  "float vn(vec2 p) {",
  "  vec2 i = floor(p); vec2 f = fract(p); f = f * f * (3.0 - 2.0 * f);",
  "  return mix(mix(hs(i), hs(i + vec2(1.0, 0.0)), f.x), mix(hs(i + vec2(0.0, 1.0)), hs(i + vec2(1.0, 1.0)), f.x), f.y);",
  "}",
  "float fbm(vec2 p) {",
  "  float s = 0.0; float a = 0.5;",
  "  for (int i = 0; i < 5; i++) { s += a * vn(p); p = 2.02 * p + 7.3; a *= 0.5; }",
  "  return s;",
  "}",
  "float sst(float a, float b, float x) { float t = clamp((x - a) / (b - a), 0.0, 1.0); return t * t * (3.0 - 2.0 * t); }"
].join("\n");

var S3_CUBE_VS = [
  "attribute vec3 aP; attribute vec3 aN;",
  "uniform mat4 uMVP; uniform mat4 uM;",
  "varying vec3 vL; varying vec3 vW; varying vec3 vN;",
  "void main() {",
  "  vL = aP; vW = (uM * vec4(aP, 1.0)).xyz; vN = (uM * vec4(aN, 0.0)).xyz;",
  "  gl_Position = uMVP * vec4(aP, 1.0);",
  "}"
].join("\n");

// uP = (glass, neon, 2 x pop, pass: 0 back faces, 1 front faces);
// uD = (detail, scene clock, fog, seed).
var S3_CUBE_FS = [
  "precision highp float;",
  "uniform vec3 uC1; uniform vec3 uC2; uniform vec3 uCam; uniform vec3 uL1; uniform vec4 uP; uniform vec4 uD; uniform vec3 uFog;",
  "varying vec3 vL; varying vec3 vW; varying vec3 vN;",
  S3_GLSL_NOISE,
  "void main() {",
  "  vec3 a = abs(vL); vec2 uv; float m;",
  "  if (a.x >= a.y && a.x >= a.z) { uv = vL.yz; m = max(a.y, a.z); }",
  "  else if (a.y >= a.z) { uv = vL.xz; m = max(a.x, a.z); }",
  "  else { uv = vL.xy; m = max(a.x, a.y); }",
  "  float d = uD.x; float t = uD.y; float sd = uD.w;",
  "  float edge = smoothstep(0.88, 0.985, m);",
  "  float bevel = smoothstep(0.70, 0.80, m) * (1.0 - smoothstep(0.88, 0.93, m));",
  "  float gr = 0.6 * vn(26.0 * uv + 13.0 * sd) + 0.4 * vn(90.0 * uv + 7.0 * sd);",
  "  float scr = pow(vn(vec2(3.0 * uv.x + 5.0 * sd, 70.0 * uv.y)), 6.0);",
  "  vec2 cell = fract(1.5 * uv + 3.0 * sd); vec2 bd = min(cell, 1.0 - cell);",
  "  float ln = 1.0 - smoothstep(0.0, 0.035, min(bd.x, bd.y));",
  "  vec3 n = normalize(vN); if (uP.w < 0.5) n = -n;",
  "  n = normalize(n + 0.22 * d * vec3(vn(38.0 * uv) - 0.5, vn(38.0 * uv + 9.0) - 0.5, vn(38.0 * uv + 4.0) - 0.5));",
  "  vec3 v = normalize(uCam - vW);",
  "  float face = clamp(0.5 + 0.5 * (0.6 * n.x + 0.8 * n.y - 0.3 * n.z), 0.0, 1.0);",
  "  float fr = pow(1.0 - abs(dot(n, v)), 2.4);",
  "  vec3 base = mix(uC1, uC2, face);",
  "  float dif = max(dot(n, uL1), 0.0);",
  "  vec3 lit = base * (0.18 + 0.95 * dif) * (1.0 - 0.5 * d * (gr - 0.2)) * (1.0 - 0.4 * d * ln) + 0.3 * d * bevel * uC2;",
  "  float spec = pow(max(dot(reflect(-uL1, n), v), 0.0), 22.0) * (0.6 - 0.35 * d * gr) + 0.35 * scr * d * dif;",
  "  float glow = fract(7.31 * sd) >= 0.68 ? ln * (0.55 + 0.45 * sin(3.0 * t + 20.0 * sd)) * uP.y : 0.0;",
  "  vec3 col = (lit + 0.9 * uC2 * fr * (1.0 - 0.4 * d) + spec + vec3(0.04, 0.05, 0.09)) * (0.7 + 0.6 * uP.z)",
  "    + 1.7 * edge * uP.y * mix(uC2, vec3(1.0), 0.55) + 1.5 * glow * uC2;",
  "  float al = clamp(uP.x * (0.4 + 0.9 * fr) + edge * uP.y + 0.38 * d + 0.5 * glow, 0.0, 1.0);",
  "  vec3 dv = uCam - vW; float fa = 1.0 - exp(-dot(dv, dv) * uD.z * 0.006);",
  "  col = mix(col, 0.4 * uFog, fa); al *= 1.0 - 0.55 * fa;",
  "  gl_FragColor = vec4(col * al, al);",
  "}"
].join("\n");

// uJ = (jaw angle, split height, split flag, 0).
var S3_MODEL_VS = [
  "attribute vec3 aP; attribute vec3 aN; attribute vec2 aT; attribute float aJ;",
  "uniform mat4 uVP; uniform mat4 uM; uniform vec3 uHinge; uniform vec4 uJ;",
  "varying vec3 vW; varying vec3 vN; varying vec2 vT;",
  "float sst(float a, float b, float x) { float t = clamp((x - a) / (b - a), 0.0, 1.0); return t * t * (3.0 - 2.0 * t); }",
  "void main() {",
  "  vec3 p = aP; vec3 n = aN; float w = aJ;",
  "  if (uJ.z > 0.5) w = sst(uJ.y + 0.02, uJ.y - 0.02, p.y) * sst(uHinge.z - 0.04, uHinge.z + 0.04, p.z);",
  "  if (w > 0.0) {",
  "    float an = uJ.x * w; float c = cos(an); float s = sin(an);",
  "    vec3 q = p - uHinge;",
  "    p = uHinge + vec3(q.x, c * q.y - s * q.z, s * q.y + c * q.z);",
  "    n = vec3(n.x, c * n.y - s * n.z, s * n.y + c * n.z);",
  "  }",
  "  vec4 wp = uM * vec4(p, 1.0);",
  "  vW = wp.xyz; vN = (uM * vec4(n, 0.0)).xyz; vT = aT;",
  "  gl_Position = uVP * wp;",
  "}"
].join("\n");

// uP = (light, chrome flag, texture flag, kick punch).
var S3_MODEL_FS = [
  "precision highp float;",
  "uniform vec3 uCam; uniform vec3 uK; uniform vec3 uR; uniform vec3 uBase; uniform vec3 uAmb; uniform vec4 uP;",
  "uniform sampler2D uTex;",
  "varying vec3 vW; varying vec3 vN; varying vec2 vT;",
  "void main() {",
  "  vec3 n = normalize(vN); if (!gl_FrontFacing) n = -n;",
  "  vec3 v = normalize(uCam - vW);",
  "  vec3 base = uBase;",
  "  if (uP.z > 0.5) base *= texture2D(uTex, vT).rgb;",
  "  if (uP.y > 0.5) base = vec3(0.38);",
  "  vec3 l1 = normalize(vec3(-0.6, 0.5, 0.7)); vec3 l2 = normalize(vec3(0.75, 0.15, -0.45)); vec3 l3 = normalize(vec3(0.1, 0.2, 0.9));",
  "  float d1 = max(dot(n, l1), 0.0); float d2 = max(dot(n, l2), 0.0); float d3 = max(dot(n, l3), 0.0);",
  "  float fr = pow(1.0 - max(dot(n, v), 0.0), 2.2);",
  "  float sp = 0.35 + uP.y;",
  "  float s1 = pow(max(dot(n, normalize(l1 + v)), 0.0), 36.0) * sp;",
  "  float s2 = pow(max(dot(n, normalize(l2 + v)), 0.0), 28.0) * sp;",
  "  float L = uP.x;",
  "  vec3 c = base * (uAmb + (uK * d1 + uR * d2 + 0.25 * d3) * L) + (uK * s1 + uR * s2) * L * 1.3 + 0.55 * uR * fr * L + 0.1 * uK * fr;",
  "  gl_FragColor = vec4(c * (1.0 + 0.4 * uP.w), 1.0);",
  "}"
].join("\n");

var S3_BG_VS = [
  "attribute vec2 a; varying vec2 vUV;",
  "void main() { vUV = a * 0.5 + 0.5; gl_Position = vec4(a, 0.0, 1.0); }"
].join("\n");

// uP = (scene clock, kick punch, style: 0 space, 1 hall, 2 plain, brightness).
var S3_BG_FS = [
  "precision highp float;",
  "uniform vec3 uA; uniform vec3 uB; uniform vec4 uP; uniform float uAsp;",
  "varying vec2 vUV;",
  S3_GLSL_NOISE,
  "void main() {",
  "  vec2 uv = vUV; vec2 p = (uv - 0.5) * vec2(uAsp, 1.0); float t = uP.x; vec3 c;",
  "  if (uP.z < 0.5) {",
  "    float f = fbm(1.6 * p + vec2(0.03 * t, 0.0)); float g = fbm(3.0 * p + 2.0 * f + 0.02 * t);",
  "    c = mix(0.05 * uA, 0.55 * uB, smoothstep(0.35, 0.85, f)) * (0.5 + g) + 0.12 * uA * g * g * g;",
  "    vec2 q = 46.0 * p; vec2 id = floor(q);",
  "    if (hs(id) >= 0.988) c += vec3(0.9, 0.95, 1.0) * 0.9 * sst(0.5, 0.0, length(fract(q) - 0.5));",
  "  } else if (uP.z < 1.5) {",
  "    c = mix(0.1 * uA, 0.3 * uB, smoothstep(-0.5, 0.5, p.y));",
  "    float px = abs(fract(3.2 * p.x + 0.5) - 0.5);",
  "    c += mix(uB, vec3(1.0), 0.45) * sst(0.09, 0.0, px) * (0.3 + 0.7 * sst(0.7, 0.0, abs(p.y))) * 0.6",
  "      * (0.6 + 0.4 * sin(0.5 * t + 1.7 * floor(3.2 * p.x + 0.5)));",
  "    for (int r = 0; r < 2; r++) {",
  "      float y0 = r == 0 ? 0.62 : -0.62;",
  "      vec2 o = p - vec2(0.0, y0); o.y *= 2.8;",
  "      float L = length(o); float e = abs(L - 0.42);",
  "      c += mix(uA, vec3(1.0), 0.3) * (1.3 * exp(-28.0 * e) + 0.25 * exp(-6.0 * e));",
  "      if (p.y * y0 > 0.0) c *= 1.0 - 0.75 * sst(0.4, 0.2, L);",
  "    }",
  "    c *= 0.85 + 0.3 * fbm(2.0 * p + 0.05 * t);",
  "  } else {",
  "    c = mix(0.18 * uA, 0.55 * uB, uv.y) + 0.1 * uA * fbm(2.0 * p + 0.04 * t);",
  "  }",
  "  gl_FragColor = vec4(c * uP.w * (1.0 + 0.3 * uP.y), 1.0);",
  "}"
].join("\n");

var S3_LINE_VS = [
  "attribute vec3 aP; attribute float aA; uniform mat4 uVP; varying float vA;",
  "void main() { vA = aA; gl_Position = uVP * vec4(aP, 1.0); }"
].join("\n");

var S3_LINE_FS = [
  "precision mediump float;",
  "uniform vec3 uC; varying float vA;",
  "void main() { gl_FragColor = vec4(uC * vA, vA); }"
].join("\n");
