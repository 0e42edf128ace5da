// The sampler of the offline render: the frame state at any time of the
// capture clock, blended from the two logged records around it. Kicks and
// scene changes switch at the midpoint instead of blending, switches and
// choices never blend, and entries further apart than a stall are not
// blended at all.

var SAMPLER_MAX_GAP = 0.25;        // s: logged entries further apart show the earlier one
var REC_STEP_FLAGS = (function () {
  const flags = new Uint8Array(SHAPE_OFF);
  for (const name of REC_STEP) flags[RI[name]] = 1;
  return flags;
})();
// Positions whose logged values wrap or jump: a larger difference between two
// entries is a wrap, not a movement, and takes the earlier value.
var REC_UNWRAP = [[RI.highPhase, 100], [RI.gBeat, 4], [RI.d3Ry, 20]];

function activeShapeSlots(d) {
  let count = 0;
  for (let slot = 0; slot < 12; slot++) if (d[SHAPE_OFF + 4 * slot + 3] > 0) count++;
  return count;
}

// Returns sample(t) for times that never decrease: its cursor only moves
// forward, and one output record is reused for every blended sample.
function makeSampler(log) {
  let k = 0;
  const out = new Float64Array(REC_LEN);
  return function sample(time) {
    while (k + 1 < log.length && log[k + 1].t <= time) k++;
    const A = log[k];
    const B = log[k + 1];
    if (!B || time <= A.t || B.t - A.t > SAMPLER_MAX_GAP) return unpackState(A.d);
    const a = A.d;
    const b = B.d;
    const f = (time - A.t) / (B.t - A.t);
    const near = f < 0.5 ? a : b;
    const jump = a[RI.kickSeq] !== b[RI.kickSeq];
    const scene = a[RI.autoType] !== b[RI.autoType];
    for (let i = 0; i < SHAPE_OFF; i++) out[i] = jump || REC_STEP_FLAGS[i] ? near[i] : a[i] + (b[i] - a[i]) * f;
    for (const unwrap of REC_UNWRAP) {
      const i = unwrap[0];
      if (Math.abs(b[i] - a[i]) > unwrap[1]) out[i] = a[i];
    }
    if (scene) for (const name of REC_SCENE) out[RI[name]] = near[RI[name]];
    const switchShapes = jump || activeShapeSlots(a) !== activeShapeSlots(b);
    for (let i = SHAPE_OFF; i < REC_LEN; i++) {
      const kind = (i - SHAPE_OFF) % 4 === 2;
      out[i] = switchShapes || kind ? near[i] : a[i] + (b[i] - a[i]) * f;
    }
    return unpackState(out);
  };
}
