// PLY models, ASCII or binary of either byte order: the header within the
// first 8 KiB, then the elements in header order. Only vertex positions and
// normals and the faces' index lists are kept. Every count and list length is
// checked against the bytes that remain before anything is allocated.

var S3_PLY_HEADER_BYTES = 8192;
var S3_PLY_TYPES = {
  char: "i8", int8: "i8", uchar: "u8", uint8: "u8",
  short: "i16", int16: "i16", ushort: "u16", uint16: "u16",
  int: "i32", int32: "i32", uint: "u32", uint32: "u32",
  float: "f32", float32: "f32", double: "f64", float64: "f64"
};
var S3_PLY_SIZES = { i8: 1, u8: 1, i16: 2, u16: 2, i32: 4, u32: 4, f32: 4, f64: 8 };

function s3PlyType(name) {
  return S3_PLY_TYPES[name] || "f32";
}

// Where "end_header" and its line end finish, or -1.
function s3PlyHeaderEnd(bytes) {
  const head = new TextDecoder("latin1").decode(bytes.subarray(0, Math.min(bytes.length, S3_PLY_HEADER_BYTES)));
  const match = /end_header(\r?\n)/.exec(head);
  return match ? match.index + match[0].length : -1;
}

function s3PlyHeader(text) {
  const header = { format: "", elements: [] };
  for (const line of text.split(/\r?\n/)) {
    const w = line.trim().split(/\s+/);
    if (w[0] === "format") header.format = w[1] || "";
    else if (w[0] === "element") {
      const count = Number(w[2]);
      if (!Number.isSafeInteger(count) || count < 0) throw s3Fail("format");
      header.elements.push({ name: w[1] || "", count: count, props: [] });
    } else if (w[0] === "property" && header.elements.length) {
      const props = header.elements[header.elements.length - 1].props;
      if (w[1] === "list") props.push({ list: true, countType: s3PlyType(w[2]), type: s3PlyType(w[3]), name: w[4] || "" });
      else props.push({ list: false, type: s3PlyType(w[1]), name: w[2] || "" });
    }
  }
  return header;
}

// Reads values one at a time from the data, as numbers, whatever the format.
function s3PlyReader(bytes, start, format) {
  if (format === "ascii") {
    const text = new TextDecoder("latin1").decode(bytes.subarray(start));
    const token = /\S+/g;
    return {
      left() { return text.length - token.lastIndex; },
      // Each value takes at least one character and one separator.
      fits(values) { return values <= (text.length - token.lastIndex + 1) / 2; },
      next() {
        const m = token.exec(text);
        if (!m) throw s3Fail("format");
        return Number(m[0]);
      }
    };
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const le = format !== "binary_big_endian";
  const reader = {
    at: start,
    end: bytes.length,
    left() { return this.end - this.at; },
    fits(size) { return size <= this.end - this.at; },
    value(type) {
      const o = this.at;
      const size = S3_PLY_SIZES[type];
      if (o + size > this.end) throw s3Fail("format");
      this.at = o + size;
      return s3PlyValue(view, type, o, le);
    },
    // Triangles of a face row that holds only its index list, read without
    // the general path: the common layout of large binary files.
    triangles(p, count, vertexCount, budget, idx) {
      const cs = S3_PLY_SIZES[p.countType], is = S3_PLY_SIZES[p.type];
      const countType = p.countType, type = p.type, end = this.end, int32 = type === "i32";
      let o = this.at;
      budget.take(0, count);
      let out = new Uint32Array(Math.max(16, 3 * count)), k = 0;
      for (let f = 0; f < count; f++) {
        if (o + cs > end) throw s3Fail("format");
        const n = countType === "u8" ? view.getUint8(o) : s3PlyValue(view, countType, o, le);
        o += cs;
        if (!(n >= 0 && n === Math.floor(n)) || o + n * is > end) throw s3Fail("format");
        if (n > 3) {
          budget.take(0, n - 3);
          if (k + 3 * (n - 2) > out.length) {
            const bigger = new Uint32Array(2 * out.length + 3 * n);
            bigger.set(out.subarray(0, k));
            out = bigger;
          }
        }
        let first = 0, prev = 0;
        for (let j = 0; j < n; j++, o += is) {
          const v = int32 ? view.getInt32(o, le) : s3PlyValue(view, type, o, le);
          if (!(v >= 0 && v < vertexCount) || v !== Math.floor(v)) throw s3Fail("format");
          if (j === 0) first = v;
          else if (j >= 2) {
            out[k] = first; out[k + 1] = prev; out[k + 2] = v;
            k += 3;
          }
          prev = v;
        }
      }
      this.at = o;
      idx.room(k);
      idx.a.set(out.subarray(0, k), idx.n);
      idx.n += k;
    }
  };
  return reader;
}

function s3PlyValue(view, type, o, le) {
  switch (type) {
    case "i8": return view.getInt8(o);
    case "u8": return view.getUint8(o);
    case "i16": return view.getInt16(o, le);
    case "u16": return view.getUint16(o, le);
    case "i32": return view.getInt32(o, le);
    case "u32": return view.getUint32(o, le);
    case "f64": return view.getFloat64(o, le);
    default: return view.getFloat32(o, le);
  }
}

function s3ParsePLY(bytes) {
  const start = s3PlyHeaderEnd(bytes);
  if (start < 0) throw s3Fail("ply");
  const header = s3PlyHeader(new TextDecoder("latin1").decode(bytes.subarray(0, start)));
  const ascii = header.format === "ascii";
  const input = s3PlyReader(bytes, start, header.format);
  const read = ascii ? function () { return input.next(); } : function (type) { return input.value(type); };
  // The least room one row of an element takes: a value per property, or
  // for binary data the bytes of its values and list counts.
  const rowRoom = function (element) {
    let room = 0;
    for (const p of element.props) room += ascii ? 1 : S3_PLY_SIZES[p.list ? p.countType : p.type];
    return room;
  };
  const listLength = function (p) {
    const n = read(p.countType);
    if (!Number.isSafeInteger(n) || n < 0 || !input.fits(ascii ? n : n * S3_PLY_SIZES[p.type])) throw s3Fail("format");
    return n;
  };
  const vertexElement = header.elements.find(function (e) { return e.name === "vertex"; });
  const vertexCount = vertexElement ? vertexElement.count : 0;
  const budget = s3Budget();
  let P = null, N = null, hasNormals = false;
  const idx = s3Growable(Uint32Array, 1024);
  for (const element of header.elements) {
    if (!input.fits(element.count * rowRoom(element))) throw s3Fail("format");
    if (element.name !== "vertex" && element.props.length === 0) continue;
    if (element.name === "vertex") {
      budget.take(element.count, 0);
      P = new Float32Array(3 * element.count);
      N = new Float32Array(3 * element.count);
      const roles = element.props.map(function (p) {
        const at = ["x", "y", "z", "nx", "ny", "nz"].indexOf(p.name);
        if (at === 3) hasNormals = true;
        return p.list ? -1 : at;
      });
      for (let i = 0; i < element.count; i++) {
        for (let k = 0; k < element.props.length; k++) {
          const p = element.props[k];
          if (p.list) {
            for (let n = listLength(p); n > 0; n--) read(p.type);
            continue;
          }
          const v = read(p.type);
          const role = roles[k];
          if (role >= 0 && role < 3) P[3 * i + role] = v;
          else if (role >= 3) N[3 * i + role - 3] = v;
        }
      }
    } else {
      const isFace = element.name === "face";
      const only = element.props.length === 1 ? element.props[0] : null;
      if (!ascii && isFace && only && only.list && (only.name === "vertex_indices" || only.name === "vertex_index")) {
        input.triangles(only, element.count, vertexCount, budget, idx);
        continue;
      }
      for (let i = 0; i < element.count; i++) {
        for (const p of element.props) {
          if (!p.list) {
            read(p.type);
            continue;
          }
          const n = listLength(p);
          if (!isFace || (p.name !== "vertex_indices" && p.name !== "vertex_index")) {
            for (let j = 0; j < n; j++) read(p.type);
            continue;
          }
          let first = 0, prev = 0;
          for (let j = 0; j < n; j++) {
            const v = read(p.type);
            if (!Number.isInteger(v) || v < 0 || v >= vertexCount) throw s3Fail("format");
            if (j === 0) first = v;
            else if (j >= 2) {
              budget.take(0, 1);
              idx.room(3);
              idx.push(first);
              idx.push(prev);
              idx.push(v);
            }
            prev = v;
          }
        }
      }
    }
  }
  if (!P || vertexCount === 0 || idx.n === 0) throw s3Fail("no meshes (point clouds are not supported)");
  const indices = idx.done();
  if (!hasNormals) s3Normals(P, indices, N);
  s3YUp(P);
  s3YUp(N);
  const tris = indices.length / 3;
  return s3SingleMesh(P, N, indices, "PLY mesh", "PLY",
    ["PLY (" + header.format + ") · " + tris + tr(" triangles (Z-up converted to Y-up)", " Dreiecke (von Z-oben auf Y-oben umgerechnet)")]);
}
