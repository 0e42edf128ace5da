// GLSL of the logo layer. The pieces `LG_ROT`, `GL_FS_PRECISION`,
// `LG_FS_HEAD` and `GL_ENV` and the program builder `logoProgram`
// (logo-layer.js) are shared with the other WebGL layers that shade with
// rotations, the logo's kick look or chrome.

// The dust grid: the logo dissolves in 320 x 320 cells, each as a whole.
var LG_GRID = 320;

// Rotations about x, y and z, and a hash of a 2D point with a seed.
var LG_ROT = [
  "vec3 rx(vec3 p, float a) { float c = cos(a), s = sin(a); return vec3(p.x, p.y * c - p.z * s, p.y * s + p.z * c); }",
  "vec3 ry(vec3 p, float a) { float c = cos(a), s = sin(a); return vec3(p.x * c + p.z * s, p.y, -p.x * s + p.z * c); }",
  "vec3 rz(vec3 p, float a) { float c = cos(a), s = sin(a); return vec3(p.x * c - p.y * s, p.x * s + p.y * c, p.z); }",
  "float h(vec2 p, float s) { return fract(sin(127.1 * p.x + 311.7 * p.y + 17.31 * s) * 43758.5453); }"
].join("\n");

// The same hash without a seed.
var LG_FH = "float fh(vec2 p) { return fract(sin(127.1 * p.x + 311.7 * p.y) * 43758.5453); }";

// Fragment precision: high where the fragment shader offers it, else medium.
var GL_FS_PRECISION = [
  "#ifdef GL_FRAGMENT_PRECISION_HIGH",
  "precision highp float;",
  "#else",
  "precision mediump float;",
  "#endif"
].join("\n");

// Fragment precision (high where offered: the dust cells hash numbers in
// the hundreds), the common fragment uniforms, the kick look `kfx` and the
// recolouring `tintRGB` of a premultiplied logo colour.
var LG_FS_HEAD = [
  GL_FS_PRECISION,
  "uniform sampler2D logoTex;",
  "uniform vec4 kP, fTint, fP;",
  "uniform vec2 fSpin, fTexel;",
  "vec4 kfx(vec4 v) { return vec4(v.rgb * kP.y * (1.0 + kP.z), v.a * kP.y); }",
  LG_FH,
  "vec3 tintRGB(vec4 c) {",
  "  float m = fTint.w;",
  "  if (m < 0.5) return c.rgb;",
  "  if (m < 1.5) return vec3(c.a);",
  "  if (m < 2.5) return vec3(0.0);",
  "  if (m < 3.5) return fTint.rgb * c.a;",
  "  if (m < 4.5) return vec3(c.a) - c.rgb;",
  "  return vec3(c.a);",
  "}"
].join("\n");

// A studio environment for chrome (y points down, so up is -y) and the
// hue-saturation-value conversion.
var GL_ENV = [
  "vec3 envMap(vec3 r, vec3 tint, float ta) {",
  "  float up = clamp(0.5 - 0.5 * r.y, 0.0, 1.0);",
  "  vec3 col = mix(vec3(0.07, 0.08, 0.11), vec3(0.85, 0.9, 1.05), pow(up, 1.6));",
  "  float band = 3.4 * r.y;",
  "  col += exp(-band * band) * vec3(1.0, 0.98, 0.95) * 1.1;",
  "  float s1 = smoothstep(0.76, 0.9, dot(r, normalize(vec3(-0.55, -0.65, 0.55))));",
  "  float s2 = 0.8 * smoothstep(0.8, 0.93, dot(r, normalize(vec3(0.75, -0.15, 0.45))));",
  "  float s3 = 0.9 * smoothstep(0.8, 0.95, dot(r, normalize(vec3(-0.2, 0.75, 0.5))));",
  "  col += 1.5 * s1 + s2 * mix(vec3(1.2), 1.8 * tint, ta) + s3 * mix(vec3(0.5, 0.6, 0.8), tint, ta);",
  "  col = mix(col, 1.5 * col * tint, 0.8 * ta);",
  "  return col / (1.0 + 0.28 * col) * 1.25;",
  "}",
  "vec3 hsv(float hue, float sat, float val) {",
  "  vec3 k = clamp(abs(fract(hue + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);",
  "  return val * mix(vec3(1.0), k, sat);",
  "}"
].join("\n");

// Each dust cell's dissolve threshold: random, higher towards the middle,
// so the logo dissolves from its edges inwards. Needs `fh`.
var LG_DTHR = [
  "const float LG_GRID = " + LG_GRID.toFixed(1) + ";",
  "float dthr(vec2 cell) { return 0.55 * fh(cell) + 0.45 * (1.0 - clamp(1.45 * length((cell + 0.5) / LG_GRID - 0.5), 0.0, 1.0)); }"
].join("\n");

// Vertex placement shared by the mesh and the dust: a point in pixels
// relative to the logo's centre (y down) swells with the pulse, moves back by
// `z` logo widths, turns by rotZ and the 3D spin and gets its perspective `f`.
var LG_PLACE = [
  "uniform vec2 res;",
  "uniform vec4 rect;",
  "uniform float pulse, rotZ, spinY, spinX;",
  "vec4 lgPlace(vec3 W, float z, out float f) {",
  "  float lw = rect.z;",
  "  W.xy *= 1.0 + pulse;",
  "  W.z += z * lw;",
  "  float c = cos(rotZ), s = sin(rotZ);",
  "  W.xy = vec2(W.x * c - W.y * s, W.x * s + W.y * c);",
  "  W = rx(ry(W, spinY), spinX);",
  "  f = 1.0 / max(0.1, 1.0 - W.z / (3.0 * lw));",
  "  vec2 px = rect.xy + 0.5 * rect.zw + W.xy * f;",
  "  return vec4(2.0 * px.x / res.x - 1.0, 1.0 - 2.0 * px.y / res.y, 0.0, 1.0);",
  "}"
].join("\n");

var LG_MESH_VS = [
  "attribute vec2 vpos, tcen;",
  "attribute float bi;",
  "uniform float mode, burst, time, layerZ;",
  "varying vec2 vT;",
  "varying vec3 vB, vN;",
  "varying float vE, vF;",
  LG_ROT,
  LG_PLACE,
  "void main() {",
  "  vec2 size = rect.zw;",
  "  float lw = rect.z;",
  // In place the vertex is computed from its own position alone, so the
  // corners that neighbouring triangles share land on the same pixel.
  "  vec3 W = vec3((vpos - 0.5) * size, 0.0);",
  "  vec3 n = vec3(0.0, 0.0, 1.0);",
  "  float e = 0.0;",
  "  float fade = 1.0;",
  "  if (mode > 1.5) {",
  "    float r1 = h(tcen, 1.0), r2 = h(tcen, 2.0), r3 = h(tcen, 3.0);",
  "    float k = clamp((burst - 0.3 * r1) / 0.7, 0.0, 1.0);",
  "    e = k * k * (3.0 - 2.0 * k);",
  "    if (e > 0.0) {",
  "      vec2 pc = (tcen - 0.5) * size;",
  "      vec3 d = normalize(vec3(1.1 * pc / (0.5 * lw) + 1.1 * vec2(r1 - 0.5, r2 - 0.5), 0.2 + 1.1 * r3));",
  "      vec3 shift = d * e * lw * (0.12 + 0.38 * r3) + vec3(0.0, e * e * 0.09 * lw, 0.0);",
  "      vec3 A = normalize(vec3(r1, r2, r3) - 0.5 + 0.001);",
  "      float th = e * (2.0 + 7.0 * r2) * (r1 > 0.5 ? 1.0 : -1.0);",
  "      float c = cos(th), s = sin(th);",
  "      vec3 P = vec3((vpos - tcen) * size, 0.0);",
  "      P = (P * c + cross(A, P) * s + A * dot(A, P) * (1.0 - c)) * (1.0 - 0.25 * e * r2);",
  "      n = n * c + cross(A, n) * s + A * dot(A, n) * (1.0 - c);",
  "      fade = 1.0 - 0.65 * smoothstep(0.75, 1.0, e) * r3;",
  "      W = vec3(pc, 0.0) + shift + P;",
  "    }",
  "  }",
  "  float f;",
  "  gl_Position = lgPlace(W, layerZ, f);",
  "  vT = vpos;",
  "  vB = vec3(bi < 0.5 ? 1.0 : 0.0, abs(bi - 1.0) < 0.5 ? 1.0 : 0.0, bi > 1.5 ? 1.0 : 0.0);",
  "  vN = n;",
  "  vE = e;",
  "  vF = fade;",
  "}"
].join("\n");

var LG_MESH_FS = [
  LG_FS_HEAD,
  LG_ROT,
  GL_ENV,
  LG_DTHR,
  "varying vec2 vT;",
  "varying vec3 vB, vN;",
  "varying float vE, vF;",
  // Diffuse light of two lights (x) and their highlights (y).
  "vec2 shadeLight(vec3 N) {",
  "  vec3 L = normalize(vec3(-0.5, -0.6, 0.7));",
  "  vec3 L2 = normalize(vec3(0.65, 0.45, 0.5));",
  "  vec3 V = vec3(0.0, 0.0, 1.0);",
  "  return vec2(0.26 + 0.78 * max(dot(N, L), 0.0) + 0.24 * max(dot(N, L2), 0.0),",
  "    pow(max(dot(N, normalize(L + V)), 0.0), 42.0) + 0.35 * pow(max(dot(N, normalize(L2 + V)), 0.0), 30.0));",
  "}",
  "void main() {",
  "  vec4 c = texture2D(logoTex, vT, kP.x);",
  "  if (c.a < 0.04) discard;",
  "  if (fP.w > 0.0 && dthr(floor(LG_GRID * vT)) < fP.w) discard;",
  "  vec3 base = tintRGB(c);",
  "  bool chrome = fTint.w > 4.5;",
  "  vec3 ct = fTint.w > 5.5 ? fTint.rgb : vec3(1.0);",
  "  float ta = fTint.w > 5.5 ? 0.8 : 0.0;",
  "  vec3 n = rx(ry(vN, fSpin.x), fSpin.y);",
  "  float amount = vE;",
  "  float sm = 1.0;",
  "  float ssp = 0.0;",
  "  if (amount > 0.001) {",
  "    vec3 L = normalize(vec3(-0.5, -0.6, 0.7));",
  "    sm = mix(1.0, 0.3 + 0.95 * max(dot(n, L), 0.0) + 0.25 * max(dot(n, normalize(vec3(0.65, 0.45, 0.5))), 0.0), amount);",
  "    ssp = pow(max(dot(n, normalize(L + vec3(0.0, 0.0, 1.0))), 0.0), 28.0) * amount;",
  "    sm *= mix(1.0, 0.6 + 0.4 * smoothstep(0.0, 0.07, min(vB.x, min(vB.y, vB.z))), clamp(2.0 * amount, 0.0, 1.0));",
  "  }",
  "  float fade = vF;",
  "  float index = fP.x;",
  "  float count = fP.y;",
  "  float shine = fP.z;",
  "  if (count < 1.5 && !chrome) {",
  "    gl_FragColor = kfx(vec4((base * 1.04 * sm + 0.5 * ssp * c.a) * fade, c.a * fade));",
  "    return;",
  "  }",
  // The edge slope: the blurred alpha's gradient.
  "  vec2 dx = vec2(10.0 * fTexel.x, 0.0);",
  "  vec2 dy = vec2(0.0, 10.0 * fTexel.y);",
  "  vec2 g = vec2(texture2D(logoTex, vT + dx, 4.0).a - texture2D(logoTex, vT - dx, 4.0).a,",
  "                texture2D(logoTex, vT + dy, 4.0).a - texture2D(logoTex, vT - dy, 4.0).a);",
  "  vec3 N;",
  "  if (index > 0.5) {",
  "    N = length(g) > 0.02 ? vec3(-g / length(g), 0.0) : vec3(0.0, 0.0, -1.0);",
  "  } else {",
  "    N = normalize(vec3(-g * (1.6 + 2.6 * shine) + (vT - 0.5) * (0.5 * shine + (chrome ? 0.7 : 0.0)), 1.0));",
  "  }",
  "  N = rx(ry(N, fSpin.x), fSpin.y);",
  "  N = normalize(N + (n - vec3(0.0, 0.0, 1.0)) * amount * 1.6);",
  "  vec2 ls = shadeLight(N);",
  "  vec3 colour;",
  "  if (index > 0.5) {",
  "    float q = index / max(count - 1.0, 1.0);",
  "    colour = chrome ? envMap(reflect(vec3(0.0, 0.0, -1.0), N), ct, ta) * c.a * (1.0 - 0.35 * q)",
  "                    : base * ls.x * (1.0 - 0.5 * q) + 0.35 * ls.y * shine * c.a;",
  "  } else {",
  "    colour = chrome ? envMap(reflect(vec3(0.0, 0.0, -1.0), N), ct, ta) * c.a",
  "                    : base * ls.x + 0.9 * ls.y * shine * c.a;",
  "  }",
  "  colour = colour * sm + 0.5 * ssp * c.a;",
  "  gl_FragColor = kfx(vec4(min(colour, vec3(1.25 * c.a)) * fade, c.a * fade));",
  "}"
].join("\n");

var LG_DUST_VS = [
  "attribute vec2 dp;",
  "uniform float dd, time, psize, dist;",
  "varying vec2 vT;",
  "varying float vA;",
  LG_ROT,
  LG_PLACE,
  LG_FH,
  LG_DTHR,
  "vec2 flow(vec2 p, float t) {",
  "  return vec2(sin(3.1 * p.y + 0.7 * t + 1.6 * sin(2.3 * p.x - 0.4 * t)), cos(2.7 * p.x - 0.6 * t + 1.6 * sin(2.9 * p.y + 0.5 * t)));",
  "}",
  "void main() {",
  "  vec2 u = dp;",
  "  vec2 cell = floor(LG_GRID * u);",
  "  float t = dd - dthr(cell);",
  "  vT = u;",
  "  vA = 0.0;",
  // Only cells that have dissolved out of the logo show as dust.
  "  if (t <= 0.0) {",
  "    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);",
  "    gl_PointSize = 0.0;",
  "    return;",
  "  }",
  "  float r1 = h(cell, 1.0), r2 = h(cell, 2.0), r3 = h(cell, 3.0);",
  "  float r4 = h(517.0 * u, 4.0);",
  "  float haze = r4 >= 0.9 ? 1.0 : 0.0;",
  "  float life = clamp(t, 0.0, 1.0);",
  "  float lw = rect.z;",
  "  vec2 p0 = (u - 0.5) * vec2(1.0, rect.w / lw);",
  "  vec2 o = normalize(p0 + 0.001);",
  "  vec2 wind = normalize(0.85 * o + vec2(0.0, -0.5));",
  "  float travel = pow(life, 0.8) * dist * (0.25 + 1.05 * r3 + 0.4 * r2);",
  "  vec2 F = 0.8 * flow(2.2 * p0 + 0.6 * r1, 0.55 * time) + 0.35 * flow(5.3 * p0 - r2, 0.9 * time);",
  "  vec2 offset = (wind * travel + F * life * 0.55 * (0.5 + r3) + o * life * 0.22 * r2 - vec2(0.0, 0.08 * life * life)) * lw;",
  "  float f;",
  "  gl_Position = lgPlace(vec3((u - 0.5) * rect.zw + offset, (r4 - 0.5) * lw * 0.4 * life), 0.0, f);",
  "  gl_PointSize = max(1.0, psize * (0.42 + 0.9 * r2 * r2) * f * (1.0 - 0.35 * life) * (1.0 + 3.2 * haze));",
  "  vA = (1.0 - 0.45 * life) * (haze > 0.5 ? 0.2 : 1.0) * (0.65 + 0.35 * sin(7.0 * time + 40.0 * r1));",
  "}"
].join("\n");

var LG_DUST_FS = [
  LG_FS_HEAD,
  "varying vec2 vT;",
  "varying float vA;",
  "void main() {",
  "  vec4 c = texture2D(logoTex, vT, kP.x);",
  "  if (c.a < 0.04) discard;",
  "  float r = 3.4 * length(gl_PointCoord - 0.5);",
  "  float a = exp(-r * r) * vA * 0.8;",
  "  vec3 colour = fTint.w > 4.5 ? vec3(0.85, 0.9, 1.0) * c.a : tintRGB(c);",
  "  gl_FragColor = vec4(colour * a, c.a * a);",
  "}"
].join("\n");
