// What every 3D model reader shares: the name patterns that find the jaw and
// the eyes, the limits that keep a hostile file from exhausting the page
// (a model file comes from anywhere and is read on the page's only thread),
// growable typed arrays, smooth normals and the Z-up to Y-up turn.

var S3_JAW_RE = /jaw|mandib|unterkiefer|lower_?teeth|chin|kiefer/i;
var S3_EYE_RE = /eye|pupil|iris|auge|augap/i;
var S3_NOT_EYE_RE = /brow|lash|socket|lid/i;

// The page refuses files larger than a native media slot can hold, and
// models with more geometry than a scene can draw: past these the load ends
// with the generic text before anything large is allocated.
var S3_FILE_LIMIT = 160 * 1024 * 1024;
var S3_VERTEX_BUDGET = 5000000;
var S3_TRIANGLE_BUDGET = 10000000;

// A refusal: the message is the code that picks the text shown to the user.
function s3Fail(code) {
  return new Error(code || "format");
}

// Counts the geometry a reader is about to allocate against the budgets; a
// model that would pass either budget is refused before the allocation.
function s3Budget() {
  return {
    vertices: 0,
    triangles: 0,
    take(vertices, triangles) {
      if (!(vertices >= 0) || !(triangles >= 0)) throw s3Fail("format");
      this.vertices += vertices;
      this.triangles += triangles;
      if (this.vertices > S3_VERTEX_BUDGET || this.triangles > S3_TRIANGLE_BUDGET) throw s3Fail("format");
    }
  };
}

// A Float32Array or Uint32Array that grows as values are pushed; `done()`
// returns the filled part as an array of its own length.
function s3Growable(Kind, capacity) {
  return {
    a: new Kind(Math.max(16, capacity | 0)),
    n: 0,
    room(count) {
      if (this.n + count <= this.a.length) return;
      let size = this.a.length * 2;
      while (size < this.n + count) size *= 2;
      const bigger = new Kind(size);
      bigger.set(this.a.subarray(0, this.n));
      this.a = bigger;
    },
    push(v) {
      if (this.n === this.a.length) this.room(1);
      this.a[this.n++] = v;
    },
    done() {
      return this.n === this.a.length ? this.a : this.a.slice(0, this.n);
    }
  };
}

// Adds every triangle's area-weighted face normal, (b - a) x (c - a), to its
// three vertices' normals in N, then normalises them (zero stays zero).
function s3Normals(P, idx, N) {
  for (let t = 0; t + 2 < idx.length; t += 3) {
    const a = idx[t] * 3, b = idx[t + 1] * 3, c = idx[t + 2] * 3;
    const ux = P[b] - P[a], uy = P[b + 1] - P[a + 1], uz = P[b + 2] - P[a + 2];
    const vx = P[c] - P[a], vy = P[c + 1] - P[a + 1], vz = P[c + 2] - P[a + 2];
    const nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    N[a] += nx; N[a + 1] += ny; N[a + 2] += nz;
    N[b] += nx; N[b + 1] += ny; N[b + 2] += nz;
    N[c] += nx; N[c + 1] += ny; N[c + 2] += nz;
  }
  for (let i = 0; i + 2 < N.length; i += 3) {
    const l = Math.hypot(N[i], N[i + 1], N[i + 2]);
    if (l > 0) {
      N[i] /= l; N[i + 1] /= l; N[i + 2] /= l;
    }
  }
}

// Scanned models are usually Z-up; the scene is Y-up: (x, y, z) -> (x, z, -y).
function s3YUp(A) {
  for (let i = 0; i + 2 < A.length; i += 3) {
    const y = A[i + 1];
    A[i + 1] = A[i + 2];
    A[i + 2] = -y;
  }
}

// A raw model of one mesh and one root node, as the STL and PLY readers make.
function s3SingleMesh(P, N, idx, name, fmt, meta) {
  return {
    batches: [{ P: P, N: N, uv: null, idx: idx, jaw: false, node: 0, color: [0.8, 0.8, 0.82], texIndex: -1 }],
    nodes: [{ name: name, parent: -1, piv: [0, 0, 0], mesh: true, jaw: false }],
    meta: meta,
    fmt: fmt
  };
}
