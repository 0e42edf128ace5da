// glTF 2.0 models, binary (.glb) or JSON with embedded data: the container
// walk, accessors, the node hierarchy baked into model space, materials'
// base colours and base-colour textures. Skins, morph targets and animations
// are listed in the information lines but not applied. Every offset, length,
// count and index from the file is checked before it is used.

var S3_GLB_JSON = 0x4E4F534A;
var S3_GLB_BIN = 0x004E4942;
var S3_COMPONENT_SIZES = { 5120: 1, 5121: 1, 5122: 2, 5123: 2, 5125: 4, 5126: 4 };
var S3_TYPE_SIZES = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT4: 16 };

// The chunks of a binary glTF: the JSON document and the first binary chunk.
function s3WalkGlb(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let json = null, bin = null;
  for (let at = 12; bytes.length - at >= 8;) {
    const length = view.getUint32(at, true), type = view.getUint32(at + 4, true);
    if (length > bytes.length - at - 8) throw s3Fail("format");
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === S3_GLB_JSON && json === null) json = new TextDecoder("utf-8").decode(body);
    else if (type === S3_GLB_BIN && bin === null) bin = body;
    at += 8 + Math.ceil(length / 4) * 4;
  }
  return { json: json, bin: bin };
}

function s3Base64(text) {
  const binary = atob(text.replace(/\s+/g, ""));
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

// The bytes of a "data:" URI and its media type, or null for anything else.
function s3DataUri(uri) {
  if (typeof uri !== "string" || uri.slice(0, 5).toLowerCase() !== "data:") return null;
  const comma = uri.indexOf(",");
  if (comma < 0) throw s3Fail("format");
  const head = uri.slice(5, comma);
  const body = uri.slice(comma + 1);
  const bytes = /;base64$/i.test(head) ? s3Base64(body) : new TextEncoder().encode(decodeURIComponent(body));
  return { bytes: bytes, mime: head.split(";")[0] };
}

function s3Index(list, i) {
  return Array.isArray(list) && Number.isInteger(i) && i >= 0 && i < list.length ? list[i] : undefined;
}

// The checked bytes of a buffer view: within the one binary buffer.
function s3View(doc, bin, i) {
  const view = s3Index(doc.bufferViews, i);
  if (!view || typeof view !== "object") throw s3Fail("format");
  // Every view lies in the one buffer; one that names another buffer would
  // be read from the wrong bytes, so such a file is refused.
  if (view.buffer !== undefined && view.buffer !== 0) throw s3Fail("format");
  const offset = view.byteOffset === undefined ? 0 : view.byteOffset;
  const length = view.byteLength;
  if (!Number.isSafeInteger(offset) || !Number.isSafeInteger(length) || offset < 0 || length < 0 ||
      offset + length > bin.length) throw s3Fail("format");
  return { bytes: bin.subarray(offset, offset + length), stride: view.byteStride };
}

// Reads an accessor into a Float32Array (or a Uint32Array for indices),
// `count` x components values, after checking its kind and that every
// element lies inside its buffer view.
function s3Accessor(doc, bin, i, asIndices) {
  const a = s3Index(doc.accessors, i);
  if (!a || typeof a !== "object") throw s3Fail("format");
  const size = S3_COMPONENT_SIZES[a.componentType];
  const comps = S3_TYPE_SIZES[a.type];
  const count = a.count;
  if (!size || !comps || !Number.isSafeInteger(count) || count < 0) throw s3Fail("format");
  if (asIndices && (comps !== 1 || [5121, 5123, 5125].indexOf(a.componentType) < 0)) throw s3Fail("format");
  const values = count * comps;
  if (values > 16 * S3_VERTEX_BUDGET * 3) throw s3Fail("format");
  const out = asIndices ? new Uint32Array(values) : new Float32Array(values);
  if (a.bufferView === undefined || count === 0) return out;
  const v = s3View(doc, bin, a.bufferView);
  const elem = size * comps;
  const stride = v.stride === undefined ? elem : v.stride;
  const offset = a.byteOffset === undefined ? 0 : a.byteOffset;
  if (!Number.isSafeInteger(stride) || stride < elem || !Number.isSafeInteger(offset) || offset < 0 ||
      offset + (count - 1) * stride + elem > v.bytes.length) throw s3Fail("format");
  const base = v.bytes.byteOffset + offset;
  const buffer = v.bytes.buffer;
  if (a.componentType === 5126 && base % 4 === 0 && stride % 4 === 0 && !asIndices) {
    const f = new Float32Array(buffer, base, ((count - 1) * stride + elem) / 4);
    const step = stride / 4;
    if (step === comps) out.set(f);
    else {
      for (let e = 0, o = 0, k = 0; e < count; e++, o += step) {
        for (let c = 0; c < comps; c++) out[k++] = f[o + c];
      }
    }
    return out;
  }
  if (asIndices && stride === size && base % size === 0 && size > 1) {
    out.set(size === 4 ? new Uint32Array(buffer, base, count) : new Uint16Array(buffer, base, count));
    return out;
  }
  const data = new DataView(buffer, base, (count - 1) * stride + elem);
  const norm = Boolean(a.normalized) && !asIndices;
  let read;
  switch (a.componentType) {
    case 5120: read = function (o) { const x = data.getInt8(o); return norm ? Math.max(x / 127, -1) : x; }; break;
    case 5121: read = function (o) { const x = data.getUint8(o); return norm ? x / 255 : x; }; break;
    case 5122: read = function (o) { const x = data.getInt16(o, true); return norm ? Math.max(x / 32767, -1) : x; }; break;
    case 5123: read = function (o) { const x = data.getUint16(o, true); return norm ? x / 65535 : x; }; break;
    case 5125: read = function (o) { return data.getUint32(o, true); }; break;
    default: read = function (o) { return data.getFloat32(o, true); };
  }
  for (let e = 0, k = 0; e < count; e++) {
    for (let c = 0; c < comps; c++) out[k++] = read(e * stride + c * size);
  }
  return out;
}

// 4 x 4 column-major matrices, enough for the node walk.
function s3MatMul(a, b) {
  const out = new Float64Array(16);
  for (let c = 0; c < 4; c++) {
    for (let r = 0; r < 4; r++) {
      out[4 * c + r] = a[r] * b[4 * c] + a[4 + r] * b[4 * c + 1] + a[8 + r] * b[4 * c + 2] + a[12 + r] * b[4 * c + 3];
    }
  }
  return out;
}

function s3Numbers(list, n, fallback) {
  if (!Array.isArray(list) || list.length < n) return fallback;
  return list.slice(0, n).map(Number);
}

function s3LocalMatrix(node) {
  if (Array.isArray(node.matrix) && node.matrix.length === 16) return Float64Array.from(node.matrix.map(Number));
  const t = s3Numbers(node.translation, 3, [0, 0, 0]);
  const q = s3Numbers(node.rotation, 4, [0, 0, 0, 1]);
  const s = s3Numbers(node.scale, 3, [1, 1, 1]);
  const [x, y, z, w] = q;
  const R = [
    1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
    2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
    2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)
  ];
  return Float64Array.from([
    R[0] * s[0], R[1] * s[0], R[2] * s[0], 0,
    R[3] * s[1], R[4] * s[1], R[5] * s[1], 0,
    R[6] * s[2], R[7] * s[2], R[8] * s[2], 0,
    t[0], t[1], t[2], 1
  ]);
}

function s3Name(value) {
  return typeof value === "string" && value !== "" ? value : "";
}

// One primitive of a node's mesh as a batch in model space, or null when it
// is not a triangle list or has no positions.
function s3Primitive(doc, bin, prim, M, budget) {
  if (!prim || typeof prim !== "object") return null;
  if (prim.mode !== undefined && prim.mode !== 4) return null;
  const at = prim.attributes || {};
  if (at.POSITION === undefined) return null;
  const pa = s3Index(doc.accessors, at.POSITION);
  if (!pa || S3_TYPE_SIZES[pa.type] !== 3 || !Number.isSafeInteger(pa.count)) throw s3Fail("format");
  const count = pa.count;
  const ia = prim.indices === undefined ? null : s3Index(doc.accessors, prim.indices);
  if (ia === undefined || (ia && (S3_TYPE_SIZES[ia.type] !== 1 || !Number.isSafeInteger(ia.count)))) throw s3Fail("format");
  // A mesh used by many nodes is baked once per node: each use counts.
  budget.take(count, Math.floor((ia ? ia.count : count) / 3));
  const P = s3Accessor(doc, bin, at.POSITION, false);
  let idx;
  if (ia) {
    idx = s3Accessor(doc, bin, prim.indices, true);
    for (let i = 0; i < idx.length; i++) if (idx[i] >= count) throw s3Fail("format");
  } else {
    idx = new Uint32Array(count);
    for (let i = 0; i < count; i++) idx[i] = i;
  }
  if (idx.length % 3) idx = idx.slice(0, idx.length - idx.length % 3);
  const attribute = function (name, comps) {
    if (at[name] === undefined) return null;
    const a = s3Index(doc.accessors, at[name]);
    if (!a || a.count !== count || S3_TYPE_SIZES[a.type] !== comps) throw s3Fail("format");
    return s3Accessor(doc, bin, at[name], false);
  };
  let N = attribute("NORMAL", 3);
  const uv = attribute("TEXCOORD_0", 2);
  for (let i = 0; i < P.length; i += 3) {
    const x = P[i], y = P[i + 1], z = P[i + 2];
    P[i] = M[0] * x + M[4] * y + M[8] * z + M[12];
    P[i + 1] = M[1] * x + M[5] * y + M[9] * z + M[13];
    P[i + 2] = M[2] * x + M[6] * y + M[10] * z + M[14];
  }
  if (N) {
    for (let i = 0; i < N.length; i += 3) {
      const x = N[i], y = N[i + 1], z = N[i + 2];
      const nx = M[0] * x + M[4] * y + M[8] * z, ny = M[1] * x + M[5] * y + M[9] * z, nz = M[2] * x + M[6] * y + M[10] * z;
      const l = Math.hypot(nx, ny, nz) || 1;
      N[i] = nx / l; N[i + 1] = ny / l; N[i + 2] = nz / l;
    }
  } else {
    N = new Float32Array(P.length);
    s3Normals(P, idx, N);
  }
  const material = s3Index(doc.materials, prim.material);
  const pbr = material && material.pbrMetallicRoughness;
  const factor = pbr && Array.isArray(pbr.baseColorFactor) ? pbr.baseColorFactor : [1, 1, 1];
  const color = [0, 1, 2].map(function (c) {
    const v = Number(factor[c]);
    return Number.isFinite(v) ? v : 1;
  });
  const texture = pbr && pbr.baseColorTexture ? pbr.baseColorTexture.index : undefined;
  const texIndex = s3Index(doc.textures, texture) !== undefined ? texture : -1;
  return { P: P, N: N, uv: uv, idx: idx, color: color, texIndex: texIndex };
}

function s3GltfMeta(doc) {
  const asset = doc.asset && typeof doc.asset === "object" ? doc.asset : {};
  const count = function (list) { return Array.isArray(list) ? list.length : 0; };
  const meta = ["glTF " + (asset.version !== undefined ? String(asset.version) : "?") +
    (asset.generator !== undefined ? " · " + String(asset.generator) : "")];
  if (asset.copyright !== undefined) meta.push("\u00A9 " + String(asset.copyright));
  if (asset.extras !== undefined) meta.push(JSON.stringify(asset.extras).slice(0, 300));
  const animations = Array.isArray(doc.animations) ? doc.animations : [];
  let line = count(doc.meshes) + tr(" meshes · ", " Meshes · ") + count(doc.materials) + tr(" materials · ", " Materialien · ") +
    count(doc.textures) + tr(" textures · ", " Texturen · ") + count(doc.skins) + tr(" skins · ", " Skins · ") +
    animations.length + tr(" animations", " Animationen");
  if (animations.length) {
    line += " (" + animations.slice(0, 6).map(function (a) { return a && s3Name(a.name) ? a.name : "?"; }).join(", ") + ")";
  }
  meta.push(line);
  let morphs = 0;
  for (const mesh of Array.isArray(doc.meshes) ? doc.meshes : []) {
    let most = 0;
    for (const prim of mesh && Array.isArray(mesh.primitives) ? mesh.primitives : []) {
      if (prim && Array.isArray(prim.targets)) most = Math.max(most, prim.targets.length);
    }
    morphs += most;
  }
  if (morphs) meta.push(morphs + tr(" morph targets (not animated)", " Morph-Targets (nicht animiert)"));
  return meta;
}

// The nodes in depth-first order from the scene's roots, each reached once
// (its first parent wins), with their world matrices.
function s3GltfWalk(doc, nodes) {
  const list = Array.isArray(doc.nodes) ? doc.nodes : [];
  let roots = [0];
  if (Array.isArray(doc.scenes) && doc.scenes.length) {
    const scene = s3Index(doc.scenes, doc.scene === undefined ? 0 : doc.scene);
    if (!scene) throw s3Fail("format");
    roots = Array.isArray(scene.nodes) ? scene.nodes : [];
  }
  const order = [];
  const seen = new Uint8Array(list.length);
  const I = Float64Array.from([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
  const stack = [];
  for (let r = roots.length - 1; r >= 0; r--) stack.push({ i: roots[r], parent: -1, world: I });
  while (stack.length) {
    const item = stack.pop();
    const node = s3Index(list, item.i);
    if (!node || typeof node !== "object" || seen[item.i]) continue;
    seen[item.i] = 1;
    const world = s3MatMul(item.world, s3LocalMatrix(node));
    const rec = nodes[item.i];
    rec.parent = item.parent;
    rec.piv = [world[12], world[13], world[14]];
    if (item.parent >= 0 && nodes[item.parent].jaw) rec.jaw = true;
    order.push({ i: item.i, world: world });
    const children = Array.isArray(node.children) ? node.children : [];
    for (let c = children.length - 1; c >= 0; c--) stack.push({ i: children[c], parent: item.i, world: world });
  }
  return order;
}

var s3ParseGltf = async function s3ParseGltf(binaryOrNull, jsonOrNull, name) {
  if (typeof jsonOrNull !== "string" || jsonOrNull.trim() === "") throw s3Fail("empty");
  const doc = JSON.parse(jsonOrNull);
  if (!doc || typeof doc !== "object" || Array.isArray(doc)) throw s3Fail("empty");
  let bin = binaryOrNull;
  const buffers = Array.isArray(doc.buffers) ? doc.buffers : [];
  if (!bin && buffers.length) {
    const embedded = buffers[0] && s3DataUri(buffers[0].uri);
    if (!embedded) throw s3Fail("extbuf");
    bin = embedded.bytes;
  }
  if (!bin) bin = new Uint8Array(0);
  const ext = [].concat(Array.isArray(doc.extensionsRequired) ? doc.extensionsRequired : [],
    Array.isArray(doc.extensionsUsed) ? doc.extensionsUsed : []);
  if (ext.indexOf("KHR_draco_mesh_compression") >= 0) throw s3Fail("draco");
  // Typed views need aligned bytes: an unaligned binary chunk is copied once.
  if (bin.byteOffset % 4) bin = bin.slice();

  const list = Array.isArray(doc.nodes) ? doc.nodes : [];
  const nodes = list.map(function (node, i) {
    const n = node && typeof node === "object" ? node : {};
    const mesh = s3Index(doc.meshes, n.mesh);
    const meshName = mesh ? s3Name(mesh.name) : "";
    const own = s3Name(n.name);
    const rec = {
      name: own || meshName || "Node " + i,
      parent: -1,
      piv: [0, 0, 0],
      mesh: Boolean(mesh),
      jaw: S3_JAW_RE.test(own) || S3_JAW_RE.test(meshName)
    };
    if (n.skin !== undefined) rec.skin = n.skin;
    return rec;
  });
  const budget = s3Budget();
  const batches = [];
  for (const step of s3GltfWalk(doc, nodes)) {
    const mesh = s3Index(doc.meshes, list[step.i].mesh);
    if (!mesh || !Array.isArray(mesh.primitives)) continue;
    for (const prim of mesh.primitives) {
      const b = s3Primitive(doc, bin, prim, step.world, budget);
      if (!b || b.idx.length === 0) continue;
      b.jaw = nodes[step.i].jaw;
      b.node = step.i;
      batches.push(b);
    }
  }
  if (!batches.length) throw s3Fail("no meshes");
  await s3GltfTextures(doc, bin, batches);
  return { batches: batches, nodes: nodes, meta: s3GltfMeta(doc), fmt: "glTF" };
};
