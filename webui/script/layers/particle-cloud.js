// The particle cloud: the background picture as a grid of round points, one
// picture pixel each, scattered into 3D on the bass and the kick and pulled
// back by a damped spring. All point motion happens in the vertex shader from
// the point's grid position and a few uniforms; the CPU only runs the spring.
// Live frames are simulated here (`renderGranules`); rendered frames replay
// the recorded draw inputs through `granuleDraw`.
//
// This file also owns `granuleRestore()`, which every WebGL layer calls when
// it ends to hand the shared WebGL state back to the background pass.

// The four grid heights the quality control offers; anything else (a crafted
// preset or saved setting) gets the default, so no value can ask for more
// points than the finest grid has.
var GRANULE_QUALITIES = ["48", "64", "96", "128"];
var GRANULE_DEFAULT_ROWS = 64;
var GRANULE_STYLES = ["cloud", "vortex", "explosion", "waves"];
var GRANULE_SPRING_STEP = 0.01;    // longest spring sub-step (s)
var GRANULE_TIME_PERIOD = 2 * Math.PI / 0.8;  // the shader uses the clock only as sin(0.8 t + ...)

var pointVS = [
  "attribute vec2 pointUV;",
  "uniform vec2 pointResolution, pointImageSize;",
  "uniform float pointSpread, pointDepth, pointSize, pointRows, pointTime, pointMirror, pointMirrorAmount;",
  "uniform float pointKick, pointBeat, pointOrbit, pointStyle, pointPunch, pointSwirl;",
  "varying vec2 picture;",
  "varying float glow;",
  GLSL_TOOLS,
  "float rnd(vec2 q) { return fract(sin(q.x * 127.1 + q.y * 311.7) * 43758.5453); }",
  "void main() {",
  "  vec2 u = pointUV;",
  "  float ar = pointResolution.x / pointResolution.y;",
  "  vec3 H = vec3((u.x - 0.5) * 2.0 * ar, (u.y - 0.5) * 2.0, 0.0);",
  "  vec3 r = vec3(rnd(73.0 * u + 1.7), rnd(97.0 * u + 8.3), rnd(131.0 * u + 4.1)) - 0.5;",
  "  float ph = TAU * rnd(17.0 * u + 3.3);",
  "  float R = length(H.xy);",
  "  float B = TAU * pointBeat;",
  "  float K = pointKick * pointPunch;",
  "  vec3 D = vec3(2.7 * r.x, 2.2 * r.y, 2.0 * r.z * pointDepth);",
  "  float w = sin(0.8 * pointTime + 9.0 * u.y + 6.0 * u.x);",
  "  D.xy += vec2(-H.y, H.x) * 0.25 * w;",
  "  vec3 P = H + D * pointSpread;",
  "  if (pointStyle < 0.5) {",
  "    P.xy *= 1.0 + 0.2 * K * (0.5 + r.x);",
  "    P.z += 0.14 * sin(B + ph) * pointDepth * (0.35 + pointSpread) + 1.6 * r.z * K * pointDepth;",
  "  } else if (pointStyle < 1.5) {",
  "    float a = (pointOrbit * (1.15 - 0.3 * R) + K * (1.2 - 0.25 * R)) * pointSwirl;",
  "    P.xy = rot(P.xy, a);",
  "    P.z += 0.28 * sin(B / 2.0 + 4.0 * R + 0.3 * ph) * pointDepth * (0.4 + K);",
  "    P.xy *= 1.0 + 0.1 * K;",
  "  } else if (pointStyle < 2.5) {",
  "    vec3 d = normalize(vec3(H.x + 0.5 * r.x, H.y + 0.5 * r.y, 1.8 * r.z + 0.0001));",
  "    P += d * K * (0.9 + 1.4 * rnd(5.0 * u + 2.0)) * (0.6 + 0.5 * pointDepth);",
  "    P.xy *= 1.0 + 0.03 * sin(B);",
  "  } else {",
  "    float s = sin(5.0 * R - B + 0.12 * ph);",
  "    P.z += 0.55 * s * pointDepth * (0.3 + 1.1 * K + 0.5 * pointSpread);",
  "    P.xy += H.xy / max(R, 0.05) * 0.05 * s * (1.0 + 3.0 * K);",
  "  }",
  "  float a = 0.22 * pointSpread + 0.32 * sin(0.45 * pointOrbit) * pointSwirl + 0.14 * K;",
  "  P.xz = rot(P.xz, a);",
  "  P.yz = rot(P.yz, 0.18 * sin(0.31 * pointOrbit) * pointSwirl);",
  "  float f = 2.8 / max(0.9, 2.8 + P.z);",
  "  glow = K * (0.25 + 0.75 * rnd(9.0 * u + 4.0));",
  "  gl_Position = vec4(P.x / ar * f, P.y * f, clamp(0.2 * P.z, -0.9, 0.9), 1.0);",
  "  gl_PointSize = clamp(pointResolution.y / pointRows * 0.92 * (pointSize / 3.0) * f * (1.0 + 0.5 * K * rnd(3.0 * u + 1.0)), 1.0, 60.0);",
  // The picture under the point's home, mirrored as the background mirrors
  // it and fitted to cover the frame (never outside the picture).
  "  vec2 m = u;",
  "  if (pointMirror > 0.5) {",
  "    if (pointMirror < 1.5) m.x = 0.5 + abs(u.x - 0.5);",
  "    else if (pointMirror < 2.5) m.y = 0.5 + abs(u.y - 0.5);",
  "    else m = 0.5 + abs(u - 0.5);",
  "    m = mix(u, m, pointMirrorAmount);",
  "  }",
  "  float ir = pointImageSize.x / pointImageSize.y;",
  "  vec2 fit = ar > ir ? vec2(1.0, ir / ar) : vec2(ar / ir, 1.0);",
  "  picture = (m - 0.5) * fit + 0.5;",
  "}"
].join("\n");

var pointFS = [
  "precision mediump float;",
  "uniform sampler2D pointTexture;",
  "uniform float pointOpacity, pointLight;",
  "varying vec2 picture;",
  "varying float glow;",
  "void main() {",
  "  float e = length(gl_PointCoord - 0.5);",
  "  if (e > 0.5) discard;",
  "  vec3 colour = mix(texture2D(pointTexture, picture).rgb, vec3(1.0), pointLight) + 0.3 * glow;",
  "  gl_FragColor = vec4(colour, (1.0 - smoothstep(0.37, 0.5, e)) * pointOpacity);",
  "}"
].join("\n");

var POINT_UNIFORMS = ["pointResolution", "pointSpread", "pointDepth", "pointSize", "pointRows", "pointTime", "pointTexture",
  "pointImageSize", "pointOpacity", "pointLight", "pointMirror", "pointMirrorAmount", "pointKick", "pointBeat", "pointOrbit",
  "pointStyle", "pointPunch", "pointSwirl"];

var pointProgram = null;
var pointBuffer = null;
var pointUV = -1;
var pointLocations = {};
var pointCount = 0;
var pointGridKey = "";
var pointGridRows = GRANULE_DEFAULT_ROWS;
// The live draw inputs, refilled every frame.
var liveGranuleInputs = {};

// Puts back the shared WebGL state: the background program in use with its
// quad buffer bound and only its position attribute enabled (two floats,
// tightly packed), texture unit 0 active with the background picture bound,
// blending and depth testing off. Every WebGL layer calls it when it ends,
// whether it drew or failed.
function granuleRestore() {
  if (!gl) return;
  gl.disable(gl.DEPTH_TEST);
  gl.disable(gl.BLEND);
  gl.useProgram(prog);
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  for (let i = 0; i < glAttribCount; i++) {
    if (i !== attr) gl.disableVertexAttribArray(i);
  }
  gl.enableVertexAttribArray(attr);
  gl.vertexAttribPointer(attr, 2, gl.FLOAT, false, 0, 0);
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, tex);
}

// Grid height from the quality setting.
function granuleRows() {
  const value = String($("granuleQuality").value);
  return GRANULE_QUALITIES.indexOf(value) >= 0 ? Number(value) : GRANULE_DEFAULT_ROWS;
}

// The centres of a grid of cells over the unit square, row by row, two
// floats each.
function cellCentres(columns, rows) {
  const centres = new Float32Array(2 * columns * rows);
  let at = 0;
  for (let y = 0; y < rows; y++) {
    for (let x = 0; x < columns; x++) {
      centres[at++] = (x + 0.5) / columns;
      centres[at++] = (y + 0.5) / rows;
    }
  }
  return centres;
}

function dropGranuleProgram() {
  if (pointProgram) gl.deleteProgram(pointProgram);
  if (pointBuffer) gl.deleteBuffer(pointBuffer);
  pointProgram = null;
  pointBuffer = null;
  pointGridKey = "";
  pointCount = 0;
}

// Builds the point program and the grid as needed (a lost and restored
// context leaves a program that no longer reports itself linked: it is made
// again); returns the number of rows.
function prepareGranules() {
  const granules = window.KorvanelGranules;
  granules.ready = false;
  if (pointProgram && !gl.getProgramParameter(pointProgram, gl.LINK_STATUS)) dropGranuleProgram();
  if (!pointProgram) {
    // The points use the background's attribute slot, so the shared state
    // never has a second attribute array enabled.
    pointProgram = linked(pointVS, pointFS, "pointUV", attr);
    pointBuffer = gl.createBuffer();
    pointUV = gl.getAttribLocation(pointProgram, "pointUV");
    for (const name of POINT_UNIFORMS) pointLocations[name] = gl.getUniformLocation(pointProgram, name);
  }
  const rows = granuleRows();
  const width = output.width;
  const height = output.height;
  const columns = Math.max(8, height > 0 ? Math.round(rows * width / height) : 8);
  const key = rows + "," + columns;
  if (key !== pointGridKey) {
    gl.bindBuffer(gl.ARRAY_BUFFER, pointBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, cellCentres(columns, rows), gl.STATIC_DRAW);
    pointGridKey = key;
    pointCount = rows * columns;
  }
  pointGridRows = rows;
  granules.ready = true;
  return rows;
}

// Draws the cloud with the draw inputs `p` and the strobe value `light`, the
// same way for live and replayed frames. The caller restores the shared state.
function granuleDraw(p, light) {
  const rows = prepareGranules();
  // Points at opacity 0 change no pixel.
  if (!(p.blend > 0)) return;
  const U = pointLocations;
  gl.useProgram(pointProgram);
  gl.bindBuffer(gl.ARRAY_BUFFER, pointBuffer);
  gl.enableVertexAttribArray(pointUV);
  gl.vertexAttribPointer(pointUV, 2, gl.FLOAT, false, 0, 0);
  gl.uniform1i(U.pointTexture, 0);
  gl.uniform2f(U.pointResolution, output.width, output.height);
  gl.uniform2f(U.pointImageSize, iw, ih);
  gl.uniform1f(U.pointSpread, p.spread);
  gl.uniform1f(U.pointDepth, p.depth);
  gl.uniform1f(U.pointSize, p.size);
  gl.uniform1f(U.pointRows, rows);
  gl.uniform1f(U.pointTime, wrapped(p.time, GRANULE_TIME_PERIOD));
  gl.uniform1f(U.pointOpacity, p.blend);
  gl.uniform1f(U.pointLight, light);
  gl.uniform1f(U.pointMirror, p.mirror);
  gl.uniform1f(U.pointMirrorAmount, p.mirrorAmount);
  gl.uniform1f(U.pointKick, p.kick);
  gl.uniform1f(U.pointBeat, p.beat);
  gl.uniform1f(U.pointOrbit, p.orbit);
  gl.uniform1f(U.pointStyle, p.style);
  gl.uniform1f(U.pointPunch, p.punch);
  gl.uniform1f(U.pointSwirl, p.swirl);
  gl.depthMask(true);
  gl.clear(gl.DEPTH_BUFFER_BIT);
  gl.enable(gl.DEPTH_TEST);
  gl.depthFunc(gl.LESS);
  gl.enable(gl.BLEND);
  gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
  gl.drawArrays(gl.POINTS, 0, pointCount);
  gl.disable(gl.DEPTH_TEST);
  gl.disable(gl.BLEND);
}

// The live draw inputs, exactly what the offline recorder logs; filled into
// `out` when given (the live renderer reuses one object), else a new object.
function liveGranuleParams(out) {
  const granules = window.KorvanelGranules;
  const p = out || {};
  p.spread = granules.spread;
  p.blend = isOn("bgFxOn") ? granules.blend : 0;
  p.time = clock;
  p.depth = num("granuleDepth");
  p.size = num("granuleSize");
  p.mirror = isOn("mirrorOn") ? Number(keyOf("mirrorMode")) || 0 : 0;
  p.mirrorAmount = num("mirrorAmount");
  p.kick = kickEnv;
  p.beat = ((liveBeat % 8) + 8) % 8;
  p.orbit = orbit;
  p.style = indexOfKey("granuleStyle", GRANULE_STYLES);
  p.punch = num("granuleKick");
  p.swirl = num("granuleSwirl");
  return p;
}

// A draw that failed for its own reasons switches the cloud off, in the
// control and in the processor, so the host and saved presets agree.
function granuleFailed(error) {
  const granules = window.KorvanelGranules;
  granules.ready = false;
  dropGranuleProgram();
  console.error("Korvanel particle renderer", error);
  notice("Particle renderer: " + (error && error.message ? error.message : String(error)));
  $("granuleOn").checked = false;
  granules.blend = 0;
  uiPending.set("granuleOn", performance.now());
  send("parameterSet", { id: "granuleOn", value: false, gesture: true });
}

// The live renderer, called once per live frame: fade, spring, draw.
function renderGranules(dt, light) {
  const granules = window.KorvanelGranules;
  const on = isOn("granuleOn");
  granules.blend += ((on ? 1 : 0) - granules.blend) * (1 - Math.exp(-9 * dt));
  if (!on && granules.blend < 0.001) {
    granules.blend = 0;
    return;
  }

  const amount = num("granuleAmount");
  const target = isOn("granuleAudio")
    ? amount * Math.min(1.2, subLevel + 0.55 * kickEnv * num("granuleKick"))
    : amount * 0.8;
  const k = num("granuleAttract");
  const stiffness = 12 + 28 * k;
  const damping = 5 + 9 * k;
  const n = Math.max(1, Math.ceil(dt / GRANULE_SPRING_STEP));
  const h = dt / n;
  for (let i = 0; i < n; i++) {
    granules.velocity += ((target - granules.spread) * stiffness - granules.velocity * damping) * h;
    granules.spread += granules.velocity * h;
  }
  granules.spread = Math.min(1.7, Math.max(0, granules.spread));

  // A lost context is no failure of the cloud: nothing can be drawn until it
  // is restored, after which the stale program is found and made again.
  if (gl.isContextLost()) {
    granules.ready = false;
    return;
  }
  try {
    granuleDraw(liveGranuleParams(liveGranuleInputs), light);
  } catch (error) {
    if (gl.isContextLost()) granules.ready = false;
    else granuleFailed(error);
  } finally {
    granuleRestore();
  }
}
