// The model on the graphics card: interleaved vertex buffers (position,
// normal, texture coordinate, jaw weight: 9 floats a vertex), 32-bit index
// buffers and one texture per decoded picture, in the 3D scene's own WebGL
// context. A model becomes the scene's current model only once all of it is
// uploaded, so the scene always draws a complete model.

var S3_FLOATS_PER_VERTEX = 9;

// Where the loaded and the pending model are kept: the scene's own state
// once the scene exists, else this stand-in, so that loading works on its own.
var s3ModelSlot = { model: null, pendingModel: null, info: "" };

function s3Store() {
  return typeof s3 !== "undefined" && s3 && typeof s3 === "object" ? s3 : s3ModelSlot;
}

// The scene's WebGL context when it exists and is not lost, else null.
function s3Context() {
  const state = s3Store();
  const gl = state.gl;
  return gl && !(gl.isContextLost && gl.isContextLost()) ? gl : null;
}

function s3VertexArray(b, jawWeight) {
  const n = b.P.length / 3;
  const out = new Float32Array(n * S3_FLOATS_PER_VERTEX);
  const P = b.P, N = b.N, uv = b.uv;
  for (let v = 0, o = 0; v < n; v++, o += S3_FLOATS_PER_VERTEX) {
    const p = 3 * v;
    out[o] = P[p]; out[o + 1] = P[p + 1]; out[o + 2] = P[p + 2];
    out[o + 3] = N[p]; out[o + 4] = N[p + 1]; out[o + 5] = N[p + 2];
    if (uv) {
      out[o + 6] = uv[2 * v];
      out[o + 7] = uv[2 * v + 1];
    }
    out[o + 8] = jawWeight;
  }
  return out;
}

function s3Texture(gl, picture) {
  const tex = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, tex);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  // WebGL 1 samples a repeating texture whose sides are not powers of two as
  // black; such a texture is clamped there instead.
  const pow2 = function (x) { return (x & (x - 1)) === 0; };
  const webgl2 = typeof WebGL2RenderingContext !== "undefined" && gl instanceof WebGL2RenderingContext;
  const wrap = webgl2 || (pow2(picture.width) && pow2(picture.height)) ? gl.REPEAT : gl.CLAMP_TO_EDGE;
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, wrap);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, wrap);
  gl.bindTexture(gl.TEXTURE_2D, null);
  return tex;
}

// Deletes m's buffers and textures (a texture shared by batches once).
function s3Free(m) {
  if (!m || !m.batches) return;
  const state = s3Store();
  const gl = state.gl;
  const textures = new Set();
  for (const b of m.batches) {
    if (gl) {
      if (b.vb) gl.deleteBuffer(b.vb);
      if (b.ib) gl.deleteBuffer(b.ib);
    }
    if (b.tex) textures.add(b.tex);
    b.vb = null;
    b.ib = null;
    b.tex = null;
    b.n = 0;
  }
  if (gl) for (const tex of textures) gl.deleteTexture(tex);
}

// Uploads m and makes it the current model, releasing the previous one; the
// previous model is released only after m is fully uploaded, so a failing
// upload leaves it in place. Without a usable context m waits as the
// pending model. Returns "uploaded" or "pending"; throws when the card
// refuses the model.
function s3Upload(m) {
  const state = s3Store();
  const gl = s3Context();
  if (!gl) {
    // A lost context took the current model's buffers with it.
    if (state.gl && state.model) {
      state.model = null;
    }
    state.pendingModel = m;
    return "pending";
  }
  // Uploading the current model again (a restored context) replaces its buffers.
  if (m === state.model) s3Free(m);
  for (let i = 0; i < 16 && gl.getError() !== gl.NO_ERROR; i++) { /* errors of earlier work are not ours */ }
  const jaw = m.hasJaw ? 1 : 0;
  const textures = new Map();
  try {
    for (const b of m.batches) {
      b.vb = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, b.vb);
      gl.bufferData(gl.ARRAY_BUFFER, s3VertexArray(b, b.jaw ? jaw : 0), gl.STATIC_DRAW);
      b.ib = gl.createBuffer();
      gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, b.ib);
      gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, b.idx, gl.STATIC_DRAW);
      b.n = b.idx.length;
      b.tex = null;
      if (b.bitmap) {
        if (!textures.has(b.bitmap)) textures.set(b.bitmap, s3Texture(gl, b.bitmap));
        b.tex = textures.get(b.bitmap);
      }
    }
    gl.bindBuffer(gl.ARRAY_BUFFER, null);
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, null);
    if (gl.getError() === gl.OUT_OF_MEMORY) throw new Error("gpu");
  } catch (error) {
    s3Free(m);
    throw error.message === "gpu" ? error : s3Fail("gpu");
  }
  const previous = state.model;
  if (previous && previous !== m) s3Free(previous);
  state.model = m;
  // A model still waiting from an earlier load is older than this one.
  state.pendingModel = null;
  return "uploaded";
}
