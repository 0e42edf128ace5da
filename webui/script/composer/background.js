// The background pass: the page's one WebGL 1 context on the hidden canvas
// `gl`, the background picture texture on unit 0, and one fragment program
// that draws the whole frame in a single full-screen pass: the picture
// coordinates go through the chain of audio- and kick-driven distortions, the
// picture is sampled with motion blur, and the colour gets the echo, RGB
// split, 3D mode, kick colours, scan reveal, particle fade and strobe. The
// kick shapes follow as small quads of their own.
//
// Shared WebGL state: every other WebGL layer starts from, and leaves behind,
// this pass's program with its quad buffer bound and its position attribute
// enabled (no other attribute array enabled), texture unit 0 active with the
// picture bound, blending and depth testing off. `granuleRestore()` (owned by
// the particle cloud) puts it back. The pass itself sets all of it again every
// frame.

var BG_VS = [
  "attribute vec2 a;",
  "varying vec2 v;",
  "void main() {",
  "  v = a * 0.5 + 0.5;",
  "  gl_Position = vec4(a, 0.0, 1.0);",
  "}"
].join("\n");

// The 49 scalar inputs, by uniform name, in the order the recorder logs them.
var BG_KEYS = [
  "phase", "base", "sub", "liquid", "cameraZoom", "angle", "zoomVelocity", "angleVelocity", "blur", "fx", "seed", "mode",
  "colorAmount", "light", "sliceStrength", "sliceCount", "sliceAxis", "sliceSeed", "swirlStrength", "swirlRadius",
  "swirlDirection", "high", "highPhase", "highAmount", "highRGB", "autoType", "autoProgress", "autoMix", "autoSeed",
  "autoBeat", "mirrorMode", "mirrorAmount", "granuleFade", "shockT", "shockAmt", "glitchEnv", "glitchAmt", "glitchSeed",
  "d3Type", "d3Mix", "d3Rx", "d3Ry", "d3Rz", "d3Pulse", "d3Size", "smokeAmt", "smokeT", "d3Stars", "d3StarT"
];

// Long-running clocks reach the shader wrapped at periods that do not show,
// so they keep their precision however long the page runs:
// - the liquid noise drifts by 0.13 and -0.11 times `phase`; the noise lattice
//   repeats every LIQUID_PERIOD cells, and each octave's drift is handed over
//   reduced modulo that period (`liquidDriftA`, `liquidDriftB`);
// - every sine of `phase` and of the smoke clock gets its phase reduced
//   modulo 2π (`phase`, `smokeWave`, `smokeWaveB`, `smokeWaveC`);
// - cube turn angles are reduced modulo 2π; the tunnel's depth already wraps;
// - the star field's speeds are quantised to 64 steps so that all stars
//   return to the same phase every STAR_PERIOD of `d3StarT`.
var LIQUID_PERIOD = 512;
var STAR_PERIOD = 6400 / 7;
// The inputs handed over as they are; the clocks above are set wrapped.
var BG_UNWRAPPED_KEYS = BG_KEYS.filter(function (key) { return ["phase", "d3Ry", "d3Rz", "d3StarT"].indexOf(key) < 0; });

// GLSL shared by the background and its kick shapes: smoothstep for either
// direction, the turn Rot, the rainbow palette and the n-gon distance.
var GLSL_TOOLS = [
  "const float PI = 3.14159265;",
  "const float TAU = 6.28318531;",
  // smoothstep written out: GLSL's is undefined for a falling edge (e0 > e1);
  // equal edges give a plain step.
  "float ss(float e0, float e1, float x) {",
  "  float t = e1 == e0 ? step(e0, x) : clamp((x - e0) / (e1 - e0), 0.0, 1.0);",
  "  return t * t * (3.0 - 2.0 * t);",
  "}",
  "vec2 rot(vec2 p, float a) {",
  "  float c = cos(a), s = sin(a);",
  "  return vec2(p.x * c + p.y * s, -p.x * s + p.y * c);",
  "}",
  "vec3 pal(float x) { return 0.5 + 0.5 * cos(TAU * (x + vec3(0.0, 0.32, 0.64))); }",
  "float poly(vec2 p, float r, float n) {",
  "  float a = atan(p.y, p.x);",
  "  float s = TAU / n;",
  "  return cos(floor(0.5 + a / s) * s - a) * length(p) - r;",
  "}"
].join("\n");

// The blocks of the fragment program that the frame's inputs can switch off.
// Each is compiled only into the program variants whose key has its bit
// (background-variants.js); the full program `prog` has them all.
var BG_BLOCKS = ["D3_CUBE", "D3_TUNNEL", "D3_STARS", "SCENE_GEOMETRY", "SCENE_ECHO", "SCENE_SCAN", "SHOCK", "GLITCH", "SMOKE"];
var BG_ALL_BLOCKS = (1 << BG_BLOCKS.length) - 1;

var BG_FS_BODY = [
  "precision mediump float;",
  "varying vec2 v;",
  "uniform sampler2D tex, lattice;",
  "uniform vec2 res, ims, pan, panVelocity;",
  "uniform float " + BG_KEYS.join(", ") + ";",
  "uniform vec4 liquidDriftA, liquidDriftB;",
  "uniform vec2 smokeWave;",
  "uniform vec4 smokeWaveB, smokeWaveC;",
  "float ar;",
  "",
  GLSL_TOOLS,
  "float hash(vec2 p) { return fract(sin(p.x * 127.1 + p.y * 311.7) * 43758.5453); }",
  // Value noise: the lattice hashes come from `lattice`, whose texel i holds
  // the hashes of the corners i, i + (1, 0), i + (0, 1) and i + (1, 1).
  "float noise(vec2 p) {",
  "  vec2 i = floor(p);",
  "  vec2 f = fract(p);",
  "  f = f * f * (3.0 - 2.0 * f);",
  "  vec4 h = texture2D(lattice, (mod(i, " + LIQUID_PERIOD.toFixed(1) + ") + 0.5) / " + LIQUID_PERIOD.toFixed(1) + ");",
  "  return mix(mix(h.x, h.y, f.x), mix(h.z, h.w, f.x), f.y);",
  "}",
  // fbm(p + s) for a drift s on both axes: octave o samples 2.03^o (p + s) + ...,
  // so it shifts by 2.03^o s, handed over per octave (`d`).
  "float fbm(vec2 p, vec4 d) {",
  "  float sum = noise(p + d.x) * 0.5;",
  "  p = 2.03 * p + 3.7;",
  "  sum += noise(p + d.y) * 0.25;",
  "  p = 2.03 * p + 3.7;",
  "  sum += noise(p + d.z) * 0.125;",
  "  p = 2.03 * p + 3.7;",
  "  return sum + noise(p + d.w) * 0.0625;",
  "}",
  "vec2 field(vec2 p) {",
  "  vec2 q = vec2(fbm(p, liquidDriftA), fbm(p + vec2(5.3, 8.1), liquidDriftB));",
  "  return vec2(fbm(p + 3.0 * q + vec2(7.2, 2.5), vec4(0.0)), fbm(p + 3.0 * q + vec2(1.3, 9.8), vec4(0.0))) - 0.5;",
  "}",
  // The picture fitted to cover the frame, mirror-repeated outside it.
  "vec2 fit;",
  "vec3 pic(vec2 p) {",
  "  vec2 q = (p - 0.5) * fit + 0.5;",
  "  return texture2D(tex, 1.0 - abs(mod(q, 2.0) - 1.0)).rgb;",
  "}",
  "vec3 wrapPic(vec2 p) { return texture2D(tex, 1.0 - abs(mod(p, 2.0) - 1.0)).rgb; }",
  "vec3 cover(vec2 p) {",
  "  vec2 cv = ims.x > ims.y ? vec2(ims.y / ims.x, 1.0) : vec2(1.0, ims.x / ims.y);",
  "  return texture2D(tex, clamp((p - 0.5) * cv + 0.5, 0.0, 1.0)).rgb;",
  "}",
  "vec3 hue(vec3 c, float a) {",
  "  vec3 k = vec3(0.57735027);",
  "  float ca = cos(a);",
  "  return clamp(c * ca + cross(k, c) * sin(a) + k * dot(k, c) * (1.0 - ca), 0.0, 1.0);",
  "}",
  "vec3 rX(vec3 p, float a) { float c = cos(a), s = sin(a); return vec3(p.x, p.y * c - p.z * s, p.y * s + p.z * c); }",
  "vec3 rY(vec3 p, float a) { float c = cos(a), s = sin(a); return vec3(p.x * c + p.z * s, p.y, -p.x * s + p.z * c); }",
  "vec3 rZ(vec3 p, float a) { float c = cos(a), s = sin(a); return vec3(p.x * c - p.y * s, p.x * s + p.y * c, p.z); }",
  "vec3 toWorld(vec3 p) { return rX(rY(rZ(p, d3Rz), d3Ry), d3Rx); }",
  "vec3 toObj(vec3 p) { return rZ(rY(rX(p, -d3Rx), -d3Ry), -d3Rz); }",
  "",
  "#ifdef D3_STARS",
  "vec3 starField(vec2 s) {",
  "  vec3 sum = vec3(0.0);",
  "  float sector = floor((atan(s.y, s.x) / TAU + 0.5) * 40.0);",
  "  for (int layer = 0; layer < 2; layer++) {",
  "    float L = float(layer);",
  "    for (int j = -1; j <= 1; j++) {",
  "      float k = sector + float(j);",
  "      float h1 = hash(vec2(k, 7.0 * L + 1.0));",
  "      float h2 = hash(vec2(k, 7.0 * L + 2.0));",
  "      float h3 = hash(vec2(k, 7.0 * L + 3.0));",
  "      float b = ((k + h1) / 40.0 - 0.5) * TAU;",
  "      vec2 d = vec2(cos(b), sin(b));",
  "      float ph = fract(d3StarT * (0.07 + 0.07 * floor(h2 * 64.0) / 64.0) + h3 + 0.5 * L);",
  "      vec2 D = s - 1.05 * ph * ph * d;",
  "      float along = dot(D, d);",
  "      float across = length(D - along * d);",
  "      float len = 0.01 + 0.16 * ph * ph * (1.0 + d3Pulse);",
  "      float w = 0.0025 + 0.006 * ph;",
  "      float core = exp(-across * across / (w * w)) * ss(-len, 0.0, along) * ss(0.006, 0.0, along);",
  "      float fade = ss(0.0, 0.12, ph) * (1.0 - ss(0.9, 1.0, ph));",
  "      sum += mix(vec3(0.8, 0.9, 1.0), pal(0.5 * h2 + 0.55), 0.55) * core * fade * (1.3 + h1);",
  "    }",
  "  }",
  "  return sum;",
  "}",
  "#endif",
  "",
  // One octave i of the smoke flow; its clock terms come as wrapped phases.
  "vec2 smokeTerm(vec2 w, float i, float b, float c) {",
  "  vec2 P = w * (1.0 + 0.75 * i) + 3.7 * i;",
  "  return vec2(sin(2.1 * P.y + smokeWave.x + 1.4 * cos(1.7 * P.x + b)),",
  "              cos(1.9 * P.x + c + 1.4 * sin(1.5 * P.y + smokeWave.y))) / (1.0 + 0.9 * i);",
  "}",
  "",
  "void main() {",
  "  ar = res.x / res.y;",
  "  float ir = ims.x / ims.y;",
  "  fit = ar > ir ? vec2(1.0, ir / ar) : vec2(ar / ir, 1.0);",
  "  vec2 asp = vec2(ar, 1.0);",
  "  float duck = 1.0 - 0.45 * autoMix;",
  "  bool scene = autoType > -0.5;",
  "  float bw = sin(TAU * autoBeat);",
  // 1 camera
  "  vec2 p = rot((v - 0.5) * asp, angle) / cameraZoom;",
  "  p.x /= ar;",
  "  vec2 uv = p + 0.5 + pan;",
  // 2 mirror
  "  if (mirrorMode > 0.5) {",
  "    vec2 m = uv;",
  "    if (mirrorMode < 1.5) m.x = 0.5 + abs(uv.x - 0.5);",
  "    else if (mirrorMode < 2.5) m.y = 0.5 + abs(uv.y - 0.5);",
  "    else m = 0.5 + abs(uv - 0.5);",
  "    uv = mix(uv, m, mirrorAmount);",
  "  }",
  // 3 swirl (a turn of under 1e-5 radians moves nothing visibly)
  "  if (abs(swirlStrength) > 1e-5) {",
  "    vec2 s = (uv - 0.5) * asp;",
  "    float f = 1.0 - ss(0.0, swirlRadius, length(s));",
  "    s = rot(s, swirlStrength * swirlDirection * f * f * duck);",
  "    uv = s / asp + 0.5;",
  "  }",
  // 4 slices
  "  if (sliceStrength > 1e-6) {",
  "    bool rows = sliceAxis < 0.5;",
  "    float k = floor((rows ? v.y : v.x) * sliceCount);",
  "    float shift = (2.0 * hash(vec2(k, sliceSeed)) - 1.0) * sliceStrength * duck;",
  "    if (rows) uv.x += shift; else uv.y += shift;",
  "  }",
  // 5 liquid field, 6 ripple, 7 treble wobble
  "  uv += field(vec2(p.x * ar, p.y) * 3.1) * (base + 0.36 * liquid * sub) * duck;",
  "  uv += vec2(sin(14.0 * p.y + phase), cos(13.0 * p.x - phase)) * (0.04 * base + 0.014 * sub * liquid) * duck;",
  "  if (high * highAmount > 1e-5) {",
  "    uv += vec2(0.65 * sin(92.0 * v.y + highPhase) + 0.35 * sin(153.0 * v.y - 0.71 * highPhase),",
  "               0.55 * cos(85.0 * v.x - 0.83 * highPhase)) * high * highAmount * 0.010 * duck;",
  "  }",
  // 8 smoke
  "  vec2 F = vec2(0.0);",
  "#ifdef SMOKE",
  "  if (smokeAmt > 0.001) {",
  "    vec2 q = (uv - 0.5) * asp;",
  "    vec2 w = 2.4 * q;",
  "    F = smokeTerm(w, 0.0, smokeWaveB.x, smokeWaveC.x) + smokeTerm(w, 1.0, smokeWaveB.y, smokeWaveC.y)",
  "      + smokeTerm(w, 2.0, smokeWaveB.z, smokeWaveC.z) + smokeTerm(w, 3.0, smokeWaveB.w, smokeWaveC.w);",
  "    vec2 e = vec2(-q.y, q.x) * (1.0 - ss(0.0, 0.9, length(q)));",
  "    uv += (0.075 * F + 0.5 * e) / asp * smokeAmt;",
  "    uv = mix(uv, 0.5 + (uv - 0.5) * (1.0 - 0.06 * smokeAmt), 0.5);",
  "  }",
  "#endif",
  // 9 scene geometry
  "#ifdef SCENE_GEOMETRY",
  "  if (scene) {",
  "    vec2 q = uv - 0.5;",
  "    if (abs(autoType - 1.0) < 0.5) {",
  "      float ring = 0.5 + 0.5 * cos(28.0 * length(q * asp) - PI * autoBeat);",
  "      uv = 0.5 + q / (1.0 + 0.7 * ss(0.45, 0.65, ring) * autoMix);",
  "    } else if (abs(autoType - 3.0) < 0.5) {",
  "      vec2 folded = vec2(abs(q.x) * (autoSeed < 0.5 ? -1.0 : 1.0), abs(q.y));",
  "      uv = mix(uv, folded + 0.5, autoMix);",
  "    } else if (abs(autoType - 5.0) < 0.5) {",
  "      vec2 tile = floor(5.0 * uv);",
  "      vec2 local = fract(5.0 * uv) - 0.5;",
  "      float a = sin(PI * autoBeat - (0.65 * tile.x + 0.45 * tile.y)) * autoMix * 0.95;",
  "      uv = (tile + rot(local, a) + 0.5) / 5.0;",
  "    } else if (abs(autoType - 6.0) < 0.5) {",
  "      vec2 k = q * asp;",
  "      float w = TAU / floor(4.0 + 5.0 * autoSeed);",
  "      float a = abs(mod(atan(k.y, k.x) + 0.35 * autoBeat, w) - w / 2.0);",
  "      uv = mix(uv, vec2(cos(a), sin(a)) * length(k) / asp + 0.5, autoMix);",
  "    } else if (abs(autoType - 12.0) < 0.5) {",
  "      float N = mix(1500.0, 14.0, pow(autoMix * (0.55 + 0.45 * bw), 0.6));",
  "      uv = (floor(uv * N) + 0.5) / N;",
  "    } else if (abs(autoType - 13.0) < 0.5) {",
  "      float k = autoMix * (0.55 + 0.45 * bw);",
  "      uv = 0.5 + q * (1.0 - 0.6 * k * (1.0 - ss(0.0, 0.8, length(q * asp))));",
  "    }",
  "  }",
  "#endif",
  // 10 shock ring
  "#ifdef SHOCK",
  "  {",
  "    float T = shockT, A = shockAmt;",
  "    if (abs(autoType - 10.0) < 0.5) { T = fract(0.5 * autoBeat); A = max(A, 1.3 * autoMix); }",
  "    if (A > 0.0) {",
  "      vec2 q = (uv - 0.5) * asp;",
  "      float r = length(q);",
  "      float x = 8.0 * (r - 1.15 * T);",
  "      vec2 dir = r > 0.001 ? q / r : vec2(0.0);",
  "      uv += dir / asp * exp(-x * x) * A * 0.07;",
  "    }",
  "  }",
  "#endif",
  // 11 glitch
  "  float g = glitchEnv * glitchAmt;",
  "  if (abs(autoType - 11.0) < 0.5) g = max(g, autoMix * (0.5 + 0.5 * step(0.5, fract(2.0 * autoBeat))));",
  "#ifdef GLITCH",
  "  if (g > 0.01) {",
  "    float gs = glitchSeed + floor(7.0 * glitchEnv) + floor(3.0 * autoBeat);",
  "    float row = floor(v.y * (18.0 + 30.0 * hash(vec2(gs, 1.0))));",
  "    float col = floor(6.0 * v.x);",
  "    uv.x += (hash(vec2(1.7 * row, gs + 3.0)) - 0.5) * 0.22 * g * step(0.55, hash(vec2(row, gs)));",
  "    uv.y += (hash(vec2(col, gs)) - 0.5) * 0.08 * g * step(0.86, hash(vec2(0.37 * row + col, gs + 9.0)));",
  "  }",
  "#endif",
  // 12 motion blur
  "  vec2 u = panVelocity - p * zoomVelocity / cameraZoom + vec2(-p.y / ar, p.x * ar) * angleVelocity;",
  "  float L = 0.04 + 0.08 * smokeAmt;",
  "  vec2 trail = clamp(0.045 * blur * u + 0.07 * smokeAmt * F, -L, L);",
  "  vec3 c = vec3(0.0);",
  "  for (int j = 0; j < 9; j++) {",
  "    float x = float(j) / 8.0 - 0.5;",
  "    c += pic(uv + x * trail) * (1.0 - 1.3 * abs(x));",
  "  }",
  "  c /= 5.75;",
  // 13 echo fan
  "#ifdef SCENE_ECHO",
  "  if (abs(autoType) < 0.5) {",
  "    vec2 off = vec2(cos(TAU * autoSeed), sin(TAU * autoSeed)) * autoMix * (0.035 + 0.018 * bw);",
  "    vec3 echo = pic(0.5 + (uv - 0.5) * (0.94 - 0.1 * autoMix) + off) + pic(0.5 + (uv - 0.5) * (1.06 + 0.1 * autoMix) - off);",
  "    c = mix(c, (c + echo) / 3.0, 0.85 * autoMix);",
  "  }",
  "#endif",
  // 15 RGB split. It samples the plain picture, so it comes before the 3D
  // mode, which would otherwise get the picture's red and blue back where it
  // dims or covers it.
  "  float d = (0.003 * sub * liquid + 0.009 * high * highRGB) * duck + 0.012 * g;",
  "  c.r = mix(c.r, pic(uv + vec2(d, 0.0)).r, 0.35);",
  "  c.b = mix(c.b, pic(uv - vec2(d, 0.0)).b, 0.35);",
  // 14 3D cube or tunnel
  "#if defined(D3_CUBE) || defined(D3_TUNNEL)",
  "  if (d3Type > 0.5) {",
  "    vec2 s = (v - 0.5) * asp;",
  "    if (d3Type > 1.5) {",
  "#ifdef D3_TUNNEL",
  "      float r = length(s);",
  "      float a = atan(s.y, s.x) + d3Rz;",
  "      float depth = 0.34 / max(r, 0.03) + d3Ry;",
  "      vec3 T = wrapPic(vec2(4.0 * a / TAU, depth)) * ss(0.02, 0.4, r) * (0.82 + 0.18 * sin(18.28 * depth)) * (1.0 + 0.35 * d3Pulse);",
  "      c = mix(c, T, d3Mix)",
  "#ifdef D3_STARS",
  "        + starField(s) * d3Stars",
  "#endif",
  "        ;",
  "#endif",
  "    } else {",
  "#ifdef D3_CUBE",
  "      vec3 dim = c * (1.0 - 0.7 * d3Mix);",
  "      vec3 ro = toObj(vec3(0.0, 0.0, -3.6));",
  "      vec3 rd = toObj(normalize(vec3(1.15 * s.x, 1.15 * s.y, 1.9)));",
  "      float h = d3Size * (1.0 + 0.12 * d3Pulse);",
  "      vec3 inv = 1.0 / (rd + 1e-5);",
  "      vec3 t1 = (-h - ro) * inv;",
  "      vec3 t2 = (h - ro) * inv;",
  "      vec3 tn = min(t1, t2);",
  "      vec3 tf = max(t1, t2);",
  "      float tN = max(max(tn.x, tn.y), tn.z);",
  "      float tF = min(min(tf.x, tf.y), tf.z);",
  "      c = dim;",
  "      if (tF > max(tN, 0.0)) {",
  "        vec3 H = ro + tN * rd;",
  "        vec3 n;",
  "        vec2 fc;",
  "        if (tn.x >= tn.y && tn.x >= tn.z) { n = vec3(-sign(rd.x), 0.0, 0.0); fc = H.zy; }",
  "        else if (tn.y >= tn.z) { n = vec3(0.0, -sign(rd.y), 0.0); fc = H.xz; }",
  "        else { n = vec3(0.0, 0.0, -sign(rd.z)); fc = H.xy; }",
  "        fc = fc / (2.0 * h) + 0.5;",
  "        float diffuse = 0.5 + 0.5 * clamp(dot(toWorld(n), normalize(vec3(-0.45, 0.65, -0.6))), 0.0, 1.0);",
  "        vec2 e = min(fc, 1.0 - fc);",
  "        float bevel = ss(0.0, 0.03, min(e.x, e.y));",
  "        float edge = ss(0.0, 0.025, tF - tN);",
  "        vec3 T = cover(fc) * diffuse * mix(0.5, 1.0, bevel);",
  "        c = mix(dim, T, edge * clamp(1.6 * d3Mix, 0.0, 1.0));",
  "      }",
  "#endif",
  "    }",
  "  }",
  "#endif",
  // 16 kick colours
  "  float kick = clamp(fx * colorAmount * duck, 0.0, 1.0);",
  // Below a thousandth the kick colour changes no 8-bit value.
  "  if (kick > 0.001) {",
  "    float l = dot(c, vec3(0.299, 0.587, 0.114));",
  "    vec3 K;",
  "    if (mode < 0.5) K = mix(hue(c, 1.5 + 3.5 * seed), pal(0.6 * l + seed), 0.4);",
  "    else if (mode < 1.5) K = mix(pal(seed), pal(seed + 0.43), ss(0.1, 0.9, l));",
  "    else if (mode < 2.5) K = pal(1.8 * l + seed);",
  "    else K = vec3(ss(0.47, 0.49, l));",
  "    c = mix(c, K, kick);",
  "  }",
  // 17 scan reveal
  "#ifdef SCENE_SCAN",
  "  if (abs(autoType - 4.0) < 0.5) {",
  "    float a = autoSeed < 0.5 ? v.x : v.y;",
  "    float m = 1.0 - ss(0.08, 0.22, abs(a - mix(-0.2, 1.2, autoProgress)));",
  "    c = mix(c, hue(c, 1.7 + 3.0 * autoSeed), m * autoMix);",
  "  }",
  "#endif",
  // 18 kick shapes: drawn over this pass as quads of their own (below)
  // 19 particle fade, 20 strobe, 21 output
  "  c *= 1.0 - 0.96 * granuleFade;",
  "  c = mix(c, vec3(1.0), light);",
  "  gl_FragColor = vec4(clamp(c, 0.0, 1.0), 1.0);",
  "}"
].join("\n");

// The fragment program with the blocks of `key` compiled in.
function backgroundFragmentText(key) {
  let text = "";
  for (let i = 0; i < BG_BLOCKS.length; i++) {
    if (key & (1 << i)) text += "#define " + BG_BLOCKS[i] + "\n";
  }
  return text + BG_FS_BODY;
}

var BG_FS = backgroundFragmentText(BG_ALL_BLOCKS);

// The kick shapes, each drawn as a small quad over the finished background
// pass: only the pixels near a shape run its distance function. Blending
// the shape colour with its coverage, the colour faded and strobed like the
// background under it, gives the same picture as drawing it inside the pass.
var SHAPE_VS = [
  "attribute vec2 a;",
  "uniform vec2 res;",
  "uniform vec4 shapes[12];",
  "uniform float slot;",
  "varying vec4 shape;",
  "varying vec2 z;",
  "void main() {",
  "  shape = shapes[int(slot)];",
  // Every kind lies within twice its size (the triangle's corners) plus the
  // outline's soft edge.
  "  z = a * (2.0 * (0.013 + 0.02 * (1.0 - shape.w)) + 0.0021);",
  "  gl_Position = vec4((shape.xy + vec2(z.x * res.y / res.x, z.y)) * 2.0 - 1.0, 0.0, 1.0);",
  "}"
].join("\n");

var SHAPE_FS = [
  "precision mediump float;",
  "uniform float seed, duck, fade, light;",
  "varying vec4 shape;",
  "varying vec2 z;",
  GLSL_TOOLS,
  "float shapeDistance(vec2 z, float r, float kind) {",
  "  float x = z.x, y = z.y;",
  "  if (kind < 0.5) return abs(poly(z, r, 3.0));",
  "  if (kind < 1.5) return min(max(abs(x) - 0.18 * r, abs(y) - r), max(abs(x) - r, abs(y) - 0.18 * r));",
  "  if (kind < 2.5) return abs((abs(x) + abs(y)) * 0.7071 - r);",
  "  if (kind < 3.5) return abs(length(z) - r);",
  "  if (kind < 4.5) return abs(max(abs(x), abs(y)) - r);",
  "  if (kind < 5.5) return abs(poly(z, r, 6.0));",
  "  if (kind < 6.5) return abs(length(z) - r * (0.74 + 0.26 * cos(5.0 * atan(y, x))));",
  "  if (kind < 7.5) return max(0.7071 * abs(abs(x) + y - 0.3 * r), abs(x) - r);",
  "  if (kind < 8.5) return abs(poly(z, r, 8.0));",
  "  return abs(poly(z, r, 5.0));",
  "}",
  "",
  "void main() {",
  "  float dist = shapeDistance(rot(z, 3.0 * seed + 0.3 * shape.w), 0.013 + 0.02 * (1.0 - shape.w), shape.z);",
  "  float filled = abs(shape.z - 1.0) < 0.5 ? 1.0 : 0.0;",
  "  float coverage = 1.0 - mix(ss(0.0007, 0.0021, dist), ss(0.0, 0.0015, dist), filled);",
  "  gl_FragColor = vec4(mix(pal(seed + 0.18) * fade, vec3(1.0), light), coverage * shape.w * 0.9 * duck);",
  "}"
].join("\n");

var gl = null;                     // the page's WebGL 1 context, null when none could be made
var canvas = $("gl");
var prog = null;
var buffer = null;
var attr = -1;
var tex = null;
var u = {};                        // uniform locations by name
var shapeProg = null;
var shapeU = {};                   // uniform locations of the kick shapes' program
var shapeUniform = null;           // their 12 slots of x, y, kind, intensity
var iw = 1200;                     // size of the picture in the texture
var ih = 1200;
var glAttribCount = 0;
var latticeTex = null;
var smokeWaveB = new Float32Array(4);  // the smoke octaves' clock phases, reused every frame
var smokeWaveC = new Float32Array(4);
var LATTICE_UNIT = 3;              // texture unit of the noise lattice while the pass draws

// Links a program from two shader texts; fails with the compiler's or the
// linker's log. `attribute` is bound to `location` when given.
function linked(vertexText, fragmentText, attribute, location) {
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER, vertexText));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER, fragmentText));
  if (attribute) gl.bindAttribLocation(program, location, attribute);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program) || "program link failed");
  return program;
}

// Compiles one shader; fails with the compiler's log.
function shader(type, text) {
  const made = gl.createShader(type);
  gl.shaderSource(made, text);
  gl.compileShader(made);
  if (!gl.getShaderParameter(made, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(made) || "shader compile failed";
    gl.deleteShader(made);
    throw new Error(log);
  }
  return made;
}

// The built-in picture shown until another is chosen: a diagonal gradient
// under 18 concentric, turned ellipses.
function defaultPicture() {
  const picture = document.createElement("canvas");
  picture.width = 1200;
  picture.height = 1200;
  const ctx = picture.getContext("2d");
  const gradient = ctx.createLinearGradient(0, 0, 1200, 1200);
  gradient.addColorStop(0, "#ee7938");
  gradient.addColorStop(0.5, "#5f35b9");
  gradient.addColorStop(1, "#19bec5");
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, 1200, 1200);
  ctx.lineWidth = 16;
  for (let i = 0; i < 18; i++) {
    ctx.beginPath();
    ctx.ellipse(600, 600, 70 + 34 * i, 90 + 45 * i, 0.17 * i, 0, 2 * Math.PI);
    ctx.strokeStyle = i % 2 === 0 ? "#cbd0f9" : "#140f2b";
    ctx.stroke();
  }
  return picture;
}

// Uploads a picture (image, canvas, bitmap or video frame) into the
// background texture, which the shared state keeps bound on unit 0. The size
// defaults to the source's own; video and GIF frames pass theirs. Row
// flipping and alpha handling are set at every upload, since other layers
// upload with other settings.
function upload(im, width, height) {
  if (!gl) return;
  iw = width || im.naturalWidth || im.videoWidth || im.width;
  ih = height || im.naturalHeight || im.videoHeight || im.height;
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, tex);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, im);
}

// The noise lattice: texel (x, y) holds hash(x, y), hash(x + 1, y),
// hash(x, y + 1) and hash(x + 1, y + 1), repeating every LIQUID_PERIOD.
function latticeData() {
  const n = LIQUID_PERIOD;
  const hash = function (x, y) {
    const v = Math.sin((x % n) * 127.1 + (y % n) * 311.7) * 43758.5453;
    return Math.round((v - Math.floor(v)) * 255);
  };
  const data = new Uint8Array(n * n * 4);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const at = 4 * (y * n + x);
      data[at] = hash(x, y);
      data[at + 1] = hash(x + 1, y);
      data[at + 2] = hash(x, y + 1);
      data[at + 3] = hash(x + 1, y + 1);
    }
  }
  return data;
}

function startBackground() {
  gl = canvas.getContext("webgl", { alpha: false, antialias: false, preserveDrawingBuffer: true }) ||
    canvas.getContext("experimental-webgl", { alpha: false, antialias: false, preserveDrawingBuffer: true });
  if (!gl) throw new Error("WebGL nicht verfügbar");
  prog = linked(BG_VS, BG_FS);
  gl.useProgram(prog);
  glAttribCount = gl.getParameter(gl.MAX_VERTEX_ATTRIBS);

  buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]), gl.STATIC_DRAW);
  attr = gl.getAttribLocation(prog, "a");
  gl.enableVertexAttribArray(attr);
  gl.vertexAttribPointer(attr, 2, gl.FLOAT, false, 0, 0);

  u = backgroundUniforms(prog);

  // The kick shapes' program draws with the background's quad and attribute.
  shapeProg = linked(SHAPE_VS, SHAPE_FS, "a", attr);
  for (const name of ["res", "slot", "seed", "duck", "fade", "light"]) shapeU[name] = gl.getUniformLocation(shapeProg, name);
  shapeUniform = gl.getUniformLocation(shapeProg, "shapes");
  gl.useProgram(prog);

  tex = gl.createTexture();
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, tex);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.uniform1i(u.tex, 0);

  latticeTex = gl.createTexture();
  gl.activeTexture(gl.TEXTURE0 + LATTICE_UNIT);
  gl.bindTexture(gl.TEXTURE_2D, latticeTex);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, LIQUID_PERIOD, LIQUID_PERIOD, 0, gl.RGBA, gl.UNSIGNED_BYTE, latticeData());
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
  gl.uniform1i(u.lattice, LATTICE_UNIT);
  gl.activeTexture(gl.TEXTURE0);
  upload(defaultPicture());
}

// The uniform locations of a background program by name (null for one that
// a variant compiled out).
var BG_UNIFORMS = ["tex", "lattice", "res", "ims", "pan", "panVelocity", "liquidDriftA", "liquidDriftB", "smokeWave", "smokeWaveB",
  "smokeWaveC"].concat(BG_KEYS);
function backgroundUniforms(program) {
  const table = {};
  for (const name of BG_UNIFORMS) table[name] = gl.getUniformLocation(program, name);
  return table;
}

// x modulo m into [0, m).
function wrapped(x, m) {
  const r = x % m;
  return r < 0 ? r + m : r;
}

function setDrift(location, drift) {
  gl.uniform4f(location, wrapped(drift, LIQUID_PERIOD), wrapped(2.03 * drift, LIQUID_PERIOD),
    wrapped(2.03 * 2.03 * drift, LIQUID_PERIOD), wrapped(2.03 * 2.03 * 2.03 * drift, LIQUID_PERIOD));
}

// Sets the uniforms from the frame state and draws the full-screen quad,
// which overwrites the whole canvas. The quad is drawn with the program
// variant that has only the blocks this frame's inputs can switch on, once
// it is ready, else with the full program; both give the same pixels.
function drawBackground(S) {
  const vals = S.vals;
  const width = canvas.width;
  const height = canvas.height;
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.viewport(0, 0, width, height);
  gl.useProgram(shapeProg);
  gl.uniform4fv(shapeUniform, S.shapes);
  gl.activeTexture(gl.TEXTURE0 + LATTICE_UNIT);
  gl.bindTexture(gl.TEXTURE_2D, latticeTex);
  granuleRestore();
  advanceBackgroundVariants();
  const pass = backgroundPass(vals);
  const u = pass.u;                // this program's locations (a variant has its own)
  if (pass.program !== prog) gl.useProgram(pass.program);
  gl.uniform2f(u.res, width, height);
  gl.uniform2f(u.ims, iw, ih);
  gl.uniform2f(u.pan, S.px, S.py);
  gl.uniform2f(u.panVelocity, S.pvx, S.pvy);
  for (const key of BG_UNWRAPPED_KEYS) gl.uniform1f(u[key], vals[key]);

  const ph = vals.phase;
  gl.uniform1f(u.phase, wrapped(ph, 2 * Math.PI));
  setDrift(u.liquidDriftA, 0.13 * ph);
  setDrift(u.liquidDriftB, -0.11 * ph);
  const t = vals.smokeT;
  for (let i = 0; i < 4; i++) {
    smokeWaveB[i] = wrapped((1.7 * 0.33 * (1 + 0.35 * i) + 0.6) * t, 2 * Math.PI);
    smokeWaveC[i] = wrapped(1.9 * 0.33 * (1 + 0.35 * i) * t, 2 * Math.PI);
  }
  gl.uniform2f(u.smokeWave, wrapped(-0.525 * t, 2 * Math.PI), wrapped(-0.875 * t, 2 * Math.PI));
  gl.uniform4fv(u.smokeWaveB, smokeWaveB);
  gl.uniform4fv(u.smokeWaveC, smokeWaveC);
  gl.uniform1f(u.d3Ry, vals.d3Type < 1.5 ? wrapped(vals.d3Ry, 2 * Math.PI) : vals.d3Ry);
  gl.uniform1f(u.d3Rz, wrapped(vals.d3Rz, 2 * Math.PI));
  gl.uniform1f(u.d3StarT, wrapped(vals.d3StarT, STAR_PERIOD));
  gl.drawArrays(gl.TRIANGLES, 0, 6);
  if (pass.program !== prog) gl.useProgram(prog);
  drawKickShapes(S, width, height);
}

function drawKickShapes(S, width, height) {
  const vals = S.vals;
  let drawing = false;
  for (let i = 0; i < 12; i++) {
    if (!(S.shapes[4 * i + 3] > 0)) continue;
    if (!drawing) {
      drawing = true;
      gl.useProgram(shapeProg);
      gl.uniform2f(shapeU.res, width, height);
      gl.uniform1f(shapeU.seed, vals.seed);
      gl.uniform1f(shapeU.duck, 1 - 0.45 * vals.autoMix);
      gl.uniform1f(shapeU.fade, 1 - 0.96 * vals.granuleFade);
      gl.uniform1f(shapeU.light, vals.light);
      gl.enable(gl.BLEND);
      gl.blendFuncSeparate(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA, gl.ZERO, gl.ONE);
    }
    gl.uniform1f(shapeU.slot, i);
    gl.drawArrays(gl.TRIANGLES, 0, 6);
  }
  if (drawing) granuleRestore();
}

// Without a WebGL context only the picture is lost: the failure is shown and
// the rest of the page (controls, bridge, presets) starts as usual.
try {
  startBackground();
} catch (error) {
  gl = null;
  console.error("Korvanel startup failure", error);
  notice("Korvanel startup error: " + (error && error.message ? error.message : String(error)));
}
