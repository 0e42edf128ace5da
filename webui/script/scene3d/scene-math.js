// Matrix and colour helpers of the 3D scene. Matrices are 4 x 4 Float32Arrays
// in column-major order (row r, column c at 4c + r; translation in 12 to 14),
// as WebGL uniforms take them. Every function takes an optional `out` to
// write into, so drawing reuses its matrices instead of making new ones each
// frame; without it a new array is returned.

function m4I(out) {
  const m = out || new Float32Array(16);
  m.fill(0);
  m[0] = 1;
  m[5] = 1;
  m[10] = 1;
  m[15] = 1;
  return m;
}

// The product a · b; `out` may be a or b.
var m4Scratch = new Float32Array(16);
function m4mul(a, b, out) {
  const r = m4Scratch;
  for (let c = 0; c < 4; c++) {
    const b0 = b[4 * c];
    const b1 = b[4 * c + 1];
    const b2 = b[4 * c + 2];
    const b3 = b[4 * c + 3];
    for (let row = 0; row < 4; row++) {
      r[4 * c + row] = a[row] * b0 + a[4 + row] * b1 + a[8 + row] * b2 + a[12 + row] * b3;
    }
  }
  const m = out || new Float32Array(16);
  m.set(r);
  return m;
}

// The OpenGL perspective projection; `fov` is the vertical angle in radians.
function m4persp(fov, aspect, near, far, out) {
  const m = out || new Float32Array(16);
  const f = 1 / Math.tan(fov / 2);
  m.fill(0);
  m[0] = f / aspect;
  m[5] = f;
  m[10] = (far + near) / (near - far);
  m[11] = -1;
  m[14] = 2 * far * near / (near - far);
  return m;
}

// The unit vector along (x, y, z) into `out`; a zero vector stays zero.
function m4Norm3(x, y, z, out) {
  const l = Math.hypot(x, y, z) || 1;
  out[0] = x / l;
  out[1] = y / l;
  out[2] = z / l;
  return out;
}

// The view matrix of a camera at `eye` looking at `centre` with `up` upwards.
var m4LookAxes = [new Float64Array(3), new Float64Array(3)];
function m4look(eye, centre, up, out) {
  const m = out || new Float32Array(16);
  const z = m4Norm3(eye[0] - centre[0], eye[1] - centre[1], eye[2] - centre[2], m4LookAxes[0]);
  const x = m4Norm3(up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0], m4LookAxes[1]);
  const y0 = z[1] * x[2] - z[2] * x[1];
  const y1 = z[2] * x[0] - z[0] * x[2];
  const y2 = z[0] * x[1] - z[1] * x[0];
  m[0] = x[0]; m[1] = y0; m[2] = z[0]; m[3] = 0;
  m[4] = x[1]; m[5] = y1; m[6] = z[1]; m[7] = 0;
  m[8] = x[2]; m[9] = y2; m[10] = z[2]; m[11] = 0;
  m[12] = -(x[0] * eye[0] + x[1] * eye[1] + x[2] * eye[2]);
  m[13] = -(y0 * eye[0] + y1 * eye[1] + y2 * eye[2]);
  m[14] = -(z[0] * eye[0] + z[1] * eye[1] + z[2] * eye[2]);
  m[15] = 1;
  return m;
}

// Right-handed rotation by `angle` radians about the axis (x, y, z),
// normalised first; a zero axis counts as length 1.
function m4axis(x, y, z, angle, out) {
  const m = out || new Float32Array(16);
  const l = Math.hypot(x, y, z) || 1;
  x /= l;
  y /= l;
  z /= l;
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const t = 1 - c;
  m[0] = t * x * x + c; m[1] = t * x * y + s * z; m[2] = t * x * z - s * y; m[3] = 0;
  m[4] = t * x * y - s * z; m[5] = t * y * y + c; m[6] = t * y * z + s * x; m[7] = 0;
  m[8] = t * x * z + s * y; m[9] = t * y * z - s * x; m[10] = t * z * z + c; m[11] = 0;
  m[12] = 0; m[13] = 0; m[14] = 0; m[15] = 1;
  return m;
}

// translate(x, y, z) · R · scale(s); no R means no rotation.
function m4trs(x, y, z, s, R, out) {
  const m = out || new Float32Array(16);
  if (R) {
    for (let i = 0; i < 12; i++) m[i] = R[i] * s;
    m[12] = R[12] + x;
    m[13] = R[13] + y;
    m[14] = R[14] + z;
    m[15] = R[15];
  } else {
    m4I(m);
    m[0] = s;
    m[5] = s;
    m[10] = s;
    m[12] = x;
    m[13] = y;
    m[14] = z;
  }
  return m;
}

// HSV to RGB, all 0 to 1; the hue wraps.
function s3hsv(h, s, v, out) {
  const c = out || [0, 0, 0];
  const hh = fxMod(h, 1) * 6;
  const i = Math.floor(hh) % 6;
  const f = hh - Math.floor(hh);
  const p = v * (1 - s);
  const q = v * (1 - f * s);
  const t = v * (1 - (1 - f) * s);
  c[0] = i === 0 || i === 5 ? v : i === 1 ? q : i === 4 ? t : p;
  c[1] = i === 1 || i === 2 ? v : i === 0 ? t : i === 3 ? q : p;
  c[2] = i === 3 || i === 4 ? v : i === 2 ? t : i === 5 ? q : p;
  return c;
}

// The uniform Catmull-Rom spline through the points P(i) (a function of the
// index filling a 3-array) at r: between P(floor r) and P(floor r + 1).
var s3CRPoints = [[0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0]];
function s3CR(P, r, out) {
  const o = out || [0, 0, 0];
  const i = Math.floor(r);
  const u = r - i;
  const p = s3CRPoints;
  for (let k = 0; k < 4; k++) P(Math.max(0, i - 1 + k), p[k]);
  for (let c = 0; c < 3; c++) {
    const p0 = p[0][c];
    const p1 = p[1][c];
    const p2 = p[2][c];
    const p3 = p[3][c];
    o[c] = 0.5 * (2 * p1 + (p2 - p0) * u + (2 * p0 - 5 * p1 + 4 * p2 - p3) * u * u + (3 * p1 - p0 - 3 * p2 + p3) * u * u * u);
  }
  return o;
}

// The flight path's waypoint i.
function s3WP(i, out) {
  const o = out || [0, 0, 0];
  o[0] = 2.4 * Math.sin(1.37 * i + 0.5) + 1.1 * Math.sin(0.41 * i);
  o[1] = 1.5 * Math.sin(0.93 * i + 1.2);
  o[2] = -4.2 * i;
  return o;
}
