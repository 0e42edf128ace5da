// Shared by the 3D scene's test and benchmark: installed into the page, the
// model loader's upload (the 9-float vertex layout, 32-bit indices) for a
// page built without the loader; a page with the loader keeps its own.
"use strict";

function installUploadStandIn() {
  if (typeof s3Upload === "function") return;
  window.s3Upload = function (m) {
    if (!s3.gl) {
      s3.pendingModel = m;
      return;
    }
    const g = s3.gl;
    for (const b of m.batches) {
      const count = b.P.length / 3;
      const v = new Float32Array(9 * count);
      for (let i = 0; i < count; i++) {
        v.set(b.P.subarray(3 * i, 3 * i + 3), 9 * i);
        v.set(b.N.subarray(3 * i, 3 * i + 3), 9 * i + 3);
        v[9 * i + 8] = b.jaw && m.hasJaw ? 1 : 0;
      }
      b.vb = g.createBuffer();
      g.bindBuffer(g.ARRAY_BUFFER, b.vb);
      g.bufferData(g.ARRAY_BUFFER, v, g.STATIC_DRAW);
      b.ib = g.createBuffer();
      g.bindBuffer(g.ELEMENT_ARRAY_BUFFER, b.ib);
      g.bufferData(g.ELEMENT_ARRAY_BUFFER, b.idx, g.STATIC_DRAW);
      b.n = b.idx.length;
      b.tex = null;
    }
    s3.model = m;
    s3.pendingModel = null;
  };
}

module.exports = { installUploadStandIn };
