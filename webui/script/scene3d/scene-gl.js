// The 3D scene's own WebGL context on an offscreen canvas the size of the
// picture: made on first need (the first frame with the scene on, or the
// first model load), with its four programs, the unit cube, the full-screen
// quad and the star-streak buffer. A failure to make it switches the scene
// off for the page's life. A lost context is no failure: the scene draws
// nothing while it is lost and builds its programs, buffers and the current
// model again once the browser gives the context back.

var s3 = {
  cv: null,
  gl: null,
  P: null,
  cube: null,
  quad: null,
  lineBuf: null,
  model: null,
  pendingModel: null,
  info: "",
  fail: false,
  flightU: 0,
  lost: false
};

var S3_STARS_MAX = 260;
var S3_CONTEXT_ATTRIBUTES = { alpha: true, premultipliedAlpha: true, antialias: true, depth: true };

// Compiles both shaders, binds attribute i to location i, links, and returns
// { prog, u } with the uniform locations by name; a failure throws its log.
function s3prog(g, vertexSource, fragmentSource, attributeNames, uniformNames) {
  const compile = function (type, source) {
    const shader = g.createShader(type);
    g.shaderSource(shader, source);
    g.compileShader(shader);
    if (!g.getShaderParameter(shader, g.COMPILE_STATUS)) {
      const log = g.getShaderInfoLog(shader);
      g.deleteShader(shader);
      throw new Error("shader: " + log);
    }
    return shader;
  };
  const vs = compile(g.VERTEX_SHADER, vertexSource);
  const fs = compile(g.FRAGMENT_SHADER, fragmentSource);
  const prog = g.createProgram();
  g.attachShader(prog, vs);
  g.attachShader(prog, fs);
  attributeNames.forEach(function (name, i) { g.bindAttribLocation(prog, i, name); });
  g.linkProgram(prog);
  g.deleteShader(vs);
  g.deleteShader(fs);
  if (!g.getProgramParameter(prog, g.LINK_STATUS)) {
    const log = g.getProgramInfoLog(prog);
    g.deleteProgram(prog);
    throw new Error("program: " + log);
  }
  const u = {};
  for (const name of uniformNames) u[name] = g.getUniformLocation(prog, name);
  return { prog: prog, u: u };
}

// The unit cube: faces +Z, -Z, +X, -X, +Y, -Y, corners counter-clockwise
// seen from outside, position and face normal per vertex.
var S3_CUBE_FACES = [
  [[0, 0, 1], [[-1, -1, 1], [1, -1, 1], [1, 1, 1], [-1, 1, 1]]],
  [[0, 0, -1], [[1, -1, -1], [-1, -1, -1], [-1, 1, -1], [1, 1, -1]]],
  [[1, 0, 0], [[1, -1, 1], [1, -1, -1], [1, 1, -1], [1, 1, 1]]],
  [[-1, 0, 0], [[-1, -1, -1], [-1, -1, 1], [-1, 1, 1], [-1, 1, -1]]],
  [[0, 1, 0], [[-1, 1, 1], [1, 1, 1], [1, 1, -1], [-1, 1, -1]]],
  [[0, -1, 0], [[-1, -1, -1], [1, -1, -1], [1, -1, 1], [-1, -1, 1]]]
];

function s3BuildResources(g) {
  s3.P = {
    cube: s3prog(g, S3_CUBE_VS, S3_CUBE_FS, ["aP", "aN"], ["uMVP", "uM", "uC1", "uC2", "uCam", "uL1", "uP", "uD", "uFog"]),
    mdl: s3prog(g, S3_MODEL_VS, S3_MODEL_FS, ["aP", "aN", "aT", "aJ"],
      ["uVP", "uM", "uHinge", "uJ", "uCam", "uK", "uR", "uBase", "uAmb", "uP", "uTex"]),
    bg: s3prog(g, S3_BG_VS, S3_BG_FS, ["a"], ["uA", "uB", "uP", "uAsp"]),
    ln: s3prog(g, S3_LINE_VS, S3_LINE_FS, ["aP", "aA"], ["uVP", "uC"])
  };
  const vertices = [];
  const indices = [];
  S3_CUBE_FACES.forEach(function (face, f) {
    for (const corner of face[1]) vertices.push(corner[0], corner[1], corner[2], face[0][0], face[0][1], face[0][2]);
    indices.push(4 * f, 4 * f + 1, 4 * f + 2, 4 * f, 4 * f + 2, 4 * f + 3);
  });
  const vb = g.createBuffer();
  g.bindBuffer(g.ARRAY_BUFFER, vb);
  g.bufferData(g.ARRAY_BUFFER, new Float32Array(vertices), g.STATIC_DRAW);
  const ib = g.createBuffer();
  g.bindBuffer(g.ELEMENT_ARRAY_BUFFER, ib);
  g.bufferData(g.ELEMENT_ARRAY_BUFFER, new Uint16Array(indices), g.STATIC_DRAW);
  s3.cube = { vb: vb, ib: ib, n: 36 };
  const quad = g.createBuffer();
  g.bindBuffer(g.ARRAY_BUFFER, quad);
  g.bufferData(g.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1]), g.STATIC_DRAW);
  s3.quad = quad;
  s3.lineBuf = g.createBuffer();
  g.bindBuffer(g.ARRAY_BUFFER, s3.lineBuf);
  g.bufferData(g.ARRAY_BUFFER, S3_STARS_MAX * 8 * 4, g.DYNAMIC_DRAW);
}

function s3Disable(error) {
  console.error("Korvanel 3D disabled", error);
  s3.fail = true;
  s3.gl = null;
  s3.P = null;
}

// Uploads a model waiting for the context, or (after a restore) the current
// model again; without the model loader a model stays waiting.
function s3UploadModels() {
  const model = s3.pendingModel || s3.model;
  if (!model) return;
  if (typeof s3Upload !== "function") {
    s3.pendingModel = model;
    s3.model = null;
    return;
  }
  if (model === s3.model) s3.model = null;
  // A model that cannot be uploaded is the model's fault, not the scene's:
  // the scene goes on without it.
  try {
    s3Upload(model);
  } catch (error) {
    console.error("Korvanel model", error);
  }
  if (s3.pendingModel === model && s3.model === model) s3.pendingModel = null;
}

function s3Init() {
  if (s3.gl) return true;
  if (s3.fail) return false;
  try {
    const cv = document.createElement("canvas");
    cv.width = 16;
    cv.height = 16;
    const g = cv.getContext("webgl2", S3_CONTEXT_ATTRIBUTES) || cv.getContext("webgl", S3_CONTEXT_ATTRIBUTES);
    if (!g) throw new Error("no WebGL context");
    const webgl2 = typeof WebGL2RenderingContext !== "undefined" && g instanceof WebGL2RenderingContext;
    if (!webgl2 && !g.getExtension("OES_element_index_uint")) console.warn("Korvanel 3D: 32-bit indices missing");
    s3.cv = cv;
    s3.gl = g;
    s3.lost = false;
    s3BuildResources(g);
    cv.addEventListener("webglcontextlost", s3ContextLost);
    cv.addEventListener("webglcontextrestored", s3ContextRestored);
    s3UploadModels();
    return true;
  } catch (error) {
    s3Disable(error);
    return false;
  }
}

function s3ContextLost(event) {
  if (event.target !== s3.cv) return;
  // Asking for the context back: without this the browser never restores it.
  event.preventDefault();
  s3.lost = true;
}

function s3ContextRestored(event) {
  if (event.target !== s3.cv || !s3.gl) return;
  try {
    s3BuildResources(s3.gl);
    s3.lost = false;
    s3UploadModels();
  } catch (error) {
    s3Disable(error);
  }
}

// Enables the vertex attribute arrays 0 to n - 1 and disables the rest of
// the four the programs use.
function s3Attribs(g, n) {
  for (let i = 0; i < 4; i++) {
    if (i < n) g.enableVertexAttribArray(i);
    else g.disableVertexAttribArray(i);
  }
}
