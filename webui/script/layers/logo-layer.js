// The logo layer: the user's logo on the page's WebGL context, over the
// background and the other WebGL layers. It can extrude the picture into a
// lit stack of layers or give it a chrome finish, recolour it, turn it in 3D,
// let it breathe with the bass, punch and glow on the kick, dissolve it into
// dust or break it into flying shards, and blend it in six ways. When it
// cannot draw the logo it says so, and the frame composer draws the plain
// logo instead. Shader sources: logo-shaders.js.

var LG_DUST_SIDE = 448;            // 448 x 448 dust points
var LG_MAX_TEXTURE = 2048;
var LG_COMMON_UNIFORMS = ["res", "rect", "pulse", "rotZ", "spinY", "spinX", "kP", "logoTex", "fTint", "fP", "fSpin", "fTexel"];
var LG_MESH_UNIFORMS = LG_COMMON_UNIFORMS.concat(["mode", "burst", "time", "layerZ"]);
var LG_DUST_UNIFORMS = LG_COMMON_UNIFORMS.concat(["dd", "time", "psize", "dist"]);
// Source and destination factors of the blend modes on premultiplied colour:
// normal, add, screen, multiply, exclusion, invert.
var LG_BLENDS = [
  ["ONE", "ONE_MINUS_SRC_ALPHA"],
  ["ONE", "ONE"],
  ["ONE", "ONE_MINUS_SRC_COLOR"],
  ["DST_COLOR", "ONE_MINUS_SRC_ALPHA"],
  ["ONE_MINUS_DST_COLOR", "ONE_MINUS_SRC_COLOR"],
  ["ONE_MINUS_DST_COLOR", "ONE_MINUS_SRC_ALPHA"]
];
// The two glow rings: radius (logo widths) and alpha of each copy.
var LG_GLOW_RINGS = [[0.03, 0.055], [0.075, 0.04]];
// Vertex layouts: attribute names and their float counts.
var LG_MESH_LAYOUT = [["vpos", 2], ["tcen", 2], ["bi", 1]];
var LG_DUST_LAYOUT = [["dp", 2]];

// The layer's GPU state, made on first use: null until then, `ok` false when
// it could not be made or the layer failed while drawing.
var logoGL = null;
var logoCorner = { x: 0, y: 0 };   // the logo's corner, reused every frame

// Top-left corner {x, y} of a logo of the given size in a frame: 3.5 % and
// 4 % margins, then clamped into the frame (centred where it does not fit).
// Written into `into` when given, else into a new object.
function videoLogoPosition(width, height, logoWidth, logoHeight, vertical, horizontal, into) {
  const mx = 0.035 * width;
  const my = 0.04 * height;
  let x = horizontal === "left" ? mx : horizontal === "center" ? (width - logoWidth) / 2 : width - logoWidth - mx;
  let y = vertical === "bottom" ? height - logoHeight - my : vertical === "center" ? (height - logoHeight) / 2 : my;
  x = logoWidth > width ? (width - logoWidth) / 2 : Math.min(Math.max(0, x), width - logoWidth);
  y = logoHeight > height ? (height - logoHeight) / 2 : Math.min(Math.max(0, y), height - logoHeight);
  const corner = into || {};
  corner.x = x;
  corner.y = y;
  return corner;
}

// Compiles and links a program from two shader texts and looks up the named
// uniforms and attributes; a compile or link failure raises its log.
function logoProgram(vs, fs, uniforms, attrs) {
  const program = linked(vs, fs);
  const U = {};
  const A = {};
  for (const name of uniforms) U[name] = gl.getUniformLocation(program, name);
  for (const name of attrs) A[name] = gl.getAttribLocation(program, name);
  return { program: program, U: U, A: A };
}

function lgHr(x, y, s) {
  const v = Math.sin(127.1 * x + 311.7 * y + 74.7 * s) * 43758.5453;
  return v - Math.floor(v);
}

// An n x n grid of cells over the logo square, two triangles a cell, each
// triangle with vertices of its own so it can fly as a shard: per vertex its
// position, its triangle's centre and its corner number (five floats). Inner
// grid points move by up to jit/2 cells; the diagonal of each cell is chosen
// by a hash of seed sd.
function logoMesh(n, jit, sd) {
  const side = n + 1;
  const gx = new Float64Array(side * side);
  const gy = new Float64Array(side * side);
  for (let y = 0; y <= n; y++) {
    for (let x = 0; x <= n; x++) {
      const inner = x > 0 && x < n && y > 0 && y < n;
      gx[y * side + x] = x / n + (inner ? (lgHr(x, y, sd) - 0.5) * jit / n : 0);
      gy[y * side + x] = y / n + (inner ? (lgHr(x, y, sd + 7) - 0.5) * jit / n : 0);
    }
  }
  const data = new Float32Array(n * n * 6 * 5);
  let at = 0;
  const triangle = function (a, b, c) {
    const cx = (gx[a] + gx[b] + gx[c]) / 3;
    const cy = (gy[a] + gy[b] + gy[c]) / 3;
    [a, b, c].forEach(function (corner, i) {
      data[at++] = gx[corner];
      data[at++] = gy[corner];
      data[at++] = cx;
      data[at++] = cy;
      data[at++] = i;
    });
  };
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const p00 = y * side + x;
      const p10 = p00 + 1;
      const p01 = p00 + side;
      const p11 = p01 + 1;
      if (lgHr(x, y, sd + 3) > 0.5) {
        triangle(p00, p10, p11);
        triangle(p00, p11, p01);
      } else {
        triangle(p00, p10, p01);
        triangle(p10, p11, p01);
      }
    }
  }
  return data;
}

function staticBuffer(data) {
  const made = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, made);
  gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
  return made;
}

// Makes the GPU state once: both programs, both meshes, the dust points and
// the texture. A failure keeps the layer off for the page's life, except
// while the context is lost (it is tried again once the context is back).
function logoInit() {
  if (logoGL) return logoGL.ok;
  if (!gl || gl.isContextLost()) return false;
  logoGL = {
    ok: false, mesh: null, dust: null, mb: null, sb: null, mbCount: 0, sbCount: 0, pbuf: null, pcount: 0,
    tex: null, tw: 1024, th: 1024, source: null, failed: null, pw: 0, ph: 0
  };
  try {
    logoGL.mesh = logoProgram(LG_MESH_VS, LG_MESH_FS, LG_MESH_UNIFORMS, LG_MESH_LAYOUT.map(function (entry) { return entry[0]; }));
    logoGL.dust = logoProgram(LG_DUST_VS, LG_DUST_FS, LG_DUST_UNIFORMS, LG_DUST_LAYOUT.map(function (entry) { return entry[0]; }));
    const plain = logoMesh(16, 0, 1);
    const shards = logoMesh(24, 0.85, 5);
    logoGL.mb = staticBuffer(plain);
    logoGL.mbCount = plain.length / 5;
    logoGL.sb = staticBuffer(shards);
    logoGL.sbCount = shards.length / 5;
    logoGL.pbuf = staticBuffer(cellCentres(LG_DUST_SIDE, LG_DUST_SIDE));
    logoGL.pcount = LG_DUST_SIDE * LG_DUST_SIDE;
    logoGL.tex = gl.createTexture();
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, logoGL.tex);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    logoGL.ok = true;
  } catch (error) {
    if (gl.isContextLost()) {
      logoGL = null;
      return false;
    }
    logoGL.ok = false;
    console.error("Korvanel logo layer disabled", error);
  } finally {
    granuleRestore();
  }
  return logoGL.ok;
}

// A restored context has none of the old GPU objects: everything is made
// again, and the logo uploaded again, on the next draw.
canvas.addEventListener("webglcontextrestored", function () {
  logoGL = null;
});

// Smallest power of two that holds n, at most the largest texture side.
function logoTextureSide(n) {
  let side = 1;
  while (side < n && side < LG_MAX_TEXTURE) side *= 2;
  return side;
}

// Uploads a decoded logo picture into the logo texture (unit 1): stretched
// into a power-of-two canvas, premultiplied, with mipmaps. Until an upload
// succeeds the layer does not draw that picture (the composer's plain logo
// shows it), so a failed upload never leaves an older logo on screen.
function logoUpload(im) {
  // Without a context the picture is uploaded by the first draw once the
  // context is back.
  if (!im || !gl || gl.isContextLost() || !logoInit()) return;
  // A picture that is still loading is uploaded once it has arrived.
  if (typeof HTMLImageElement !== "undefined" && im instanceof HTMLImageElement && !im.complete) return;
  logoGL.source = null;
  logoGL.failed = null;
  const size = pictureSize(im);
  try {
    logoGL.pw = size[0];
    logoGL.ph = size[1];
    if (!(size[0] > 0 && size[1] > 0)) {
      // Nothing to draw; remembered so it is not tried again every frame.
      logoGL.source = im;
      return;
    }
    const tw = logoTextureSide(size[0]);
    const th = logoTextureSide(size[1]);
    const scratch = document.createElement("canvas");
    scratch.width = tw;
    scratch.height = th;
    const ctx = scratch.getContext("2d");
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(im, 0, 0, tw, th);
    for (let i = 0; i < 16 && gl.getError() !== gl.NO_ERROR; i++) {
      // Errors left by earlier calls are not this upload's.
    }
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, logoGL.tex);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, scratch);
    gl.generateMipmap(gl.TEXTURE_2D);
    const error = gl.getError();
    if (error !== gl.NO_ERROR) throw new Error("texture upload failed (WebGL error " + error + ")");
    logoGL.tw = tw;
    logoGL.th = th;
    logoGL.source = im;
  } catch (error) {
    logoGL.failed = im;
    console.error("logo upload", error);
  } finally {
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, tex);
  }
}

// Points the attributes of one program at a buffer (stride in floats, names
// with their size); the other arrays the layer enabled are switched off.
function logoAttributes(program, data, stride, layout) {
  gl.bindBuffer(gl.ARRAY_BUFFER, data);
  for (let i = 0; i < glAttribCount; i++) gl.disableVertexAttribArray(i);
  let offset = 0;
  for (let i = 0; i < layout.length; i++) {
    const location = program.A[layout[i][0]];
    const count = layout[i][1];
    if (location >= 0) {
      gl.enableVertexAttribArray(location);
      gl.vertexAttribPointer(location, count, gl.FLOAT, false, 4 * stride, 4 * offset);
    }
    offset += count;
  }
}

// The uniforms both programs share.
function logoCommonUniforms(U, x, y, lw, lh, pulse, L, kz) {
  gl.uniform2f(U.res, canvas.width, canvas.height);
  gl.uniform4f(U.rect, x, y, lw, lh);
  gl.uniform1f(U.pulse, pulse);
  gl.uniform1f(U.rotZ, L.rot);
  gl.uniform4f(U.kP, 2.4 * kz, 1, 0.5 * kz, 0);
  gl.uniform1f(U.spinY, L.spinY);
  gl.uniform1f(U.spinX, L.spinX);
  gl.uniform1i(U.logoTex, 1);
  gl.uniform4f(U.fTint, L.tr, L.tg, L.tb, L.tint);
  gl.uniform2f(U.fSpin, L.spinY, L.spinX);
  gl.uniform2f(U.fTexel, 1 / logoGL.tw, 1 / logoGL.th);
}

function logoBlend(bm) {
  const factors = LG_BLENDS[bm];
  gl.blendFunc(gl[factors[0]], gl[factors[1]]);
}

// Draws the logo from `S.logo`, `S.logoV` and `S.logoH` and returns true;
// returns false without drawing when there is no logo picture it can show
// (none loaded, not uploaded, a picture without pixels, the layer off or the
// context lost), so the composer draws the plain logo instead.
function logoDraw(S) {
  const L = S.logo;
  if (!L || !logoImage || !gl || gl.isContextLost() || !logoInit()) return false;
  if (logoGL.source !== logoImage && logoGL.failed !== logoImage) logoUpload(logoImage);
  if (logoGL.source !== logoImage || !(logoGL.pw > 0 && logoGL.ph > 0)) return false;

  const W = output.width;
  const H = output.height;
  let lw = 0.14 * W * L.size;
  let lh = lw * logoGL.ph / logoGL.pw;
  const limit = 0.16 * H * L.size;
  if (lh > limit) {
    lw *= limit / lh;
    lh = limit;
  }
  // A logo size of nothing (or no number) shows nothing.
  if (!(lw > 0 && lh > 0 && Number.isFinite(lw) && Number.isFinite(lh))) return true;
  const kz = Math.min(1.3, L.kz) || 0;
  const corner = videoLogoPosition(W, H, lw, lh, S.logoV, S.logoH, logoCorner);
  const mode = Math.round(L.mode);
  const dd = mode === 1 ? Math.min(1, 1.25 * L.burst) : 0;
  const shake = kz * kz * 0.025 * lw;
  const x = corner.x + Math.sin(93 * L.time) * shake;
  const y = corner.y + Math.cos(71 * L.time) * shake;
  const bm = Math.min(5, Math.max(0, Math.round(L.bm) || 0));
  const depth = Math.min(1, Math.max(0, L.depth) || 0);
  const layers = 1 + Math.round(40 * depth);
  const pulse = L.pulse + 0.28 * kz;

  gl.disable(gl.DEPTH_TEST);
  gl.enable(gl.BLEND);
  gl.activeTexture(gl.TEXTURE1);
  gl.bindTexture(gl.TEXTURE_2D, logoGL.tex);

  const mesh = logoGL.mesh;
  const U = mesh.U;
  const shatter = mode === 2;
  const count = shatter ? logoGL.sbCount : logoGL.mbCount;
  gl.useProgram(mesh.program);
  logoAttributes(mesh, shatter ? logoGL.sb : logoGL.mb, 5, LG_MESH_LAYOUT);
  logoCommonUniforms(U, x, y, lw, lh, pulse, L, kz);
  gl.uniform1f(U.mode, mode);
  gl.uniform1f(U.burst, L.burst);
  gl.uniform1f(U.time, L.time);
  gl.uniform1f(U.layerZ, 0);

  // The halos lose the cells that have turned into dust, like the logo.
  if (!shatter && L.glow > 0.01) {
    gl.blendFunc(gl.ONE, gl.ONE);
    gl.uniform4f(U.fP, 0, 1, 0, dd);
    for (let ring = 0; ring < LG_GLOW_RINGS.length; ring++) {
      const radius = LG_GLOW_RINGS[ring][0];
      const alpha = LG_GLOW_RINGS[ring][1];
      gl.uniform4f(U.kP, 2.6, alpha * L.glow * (1 + 0.8 * kz), 0, 0);
      for (let q = 0; q < 8; q++) {
        const a = 0.7854 * q + 9 * radius;
        gl.uniform4f(U.rect, x + Math.cos(a) * radius * lw, y + Math.sin(a) * radius * lw, lw, lh);
        gl.drawArrays(gl.TRIANGLES, 0, count);
      }
    }
    gl.uniform4f(U.rect, x, y, lw, lh);
  }
  logoBlend(bm);
  if (!shatter && kz > 0.04) {
    gl.uniform4f(U.fP, 0, 1, 0, dd);
    for (let g = 3; g >= 1; g--) {
      gl.uniform1f(U.pulse, pulse + 0.13 * g * kz);
      gl.uniform4f(U.kP, 2 + g, 0.34 * kz / g, 0, 0);
      gl.drawArrays(gl.TRIANGLES, 0, count);
    }
    gl.uniform1f(U.pulse, pulse);
  }

  // The logo itself, back to front.
  gl.uniform4f(U.kP, 2.4 * kz, 1, 0.5 * kz, 0);
  for (let k = layers - 1; k >= 0; k--) {
    gl.uniform4f(U.fP, k, layers, L.shine, dd);
    gl.uniform1f(U.layerZ, layers > 1 ? -0.34 * depth * k / (layers - 1) : 0);
    gl.drawArrays(gl.TRIANGLES, 0, count);
  }

  if (dd > 0.002) {
    const dust = logoGL.dust;
    const D = dust.U;
    gl.useProgram(dust.program);
    logoAttributes(dust, logoGL.pbuf, 2, LG_DUST_LAYOUT);
    logoCommonUniforms(D, x, y, lw, lh, pulse, L, kz);
    gl.uniform4f(D.fP, 0, 1, L.shine, dd);
    gl.uniform1f(D.dd, dd);
    gl.uniform1f(D.time, L.time);
    gl.uniform1f(D.psize, Math.max(1.4, 1.8 * canvas.width / 1280));
    gl.uniform1f(D.dist, 0.4 + 0.35 * Math.min(1.5, L.burst));
    gl.drawArrays(gl.POINTS, 0, logoGL.pcount);
  }

  gl.disable(gl.BLEND);
  granuleRestore();
  return true;
}
