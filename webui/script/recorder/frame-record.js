// The frame state record: while a recording runs, every live frame state `S`
// is logged as one fixed record of 520 numbers (`packState`), and the offline
// renderer turns a (blended) record back into a frame state for the composer
// (`unpackState`). Positions 0 to 471 have names (`RI` maps a name to its
// position); the 48 kick-shape numbers follow at `SHAPE_OFF`.

var REC_LEN = 520;
var SHAPE_OFF = 472;

// The 49 background inputs, stored under the same names as in `S.vals`, in
// the background pass's order.
var REC_KEYS = BG_KEYS.slice();

// The keys of the effect record `fx4`: its clocks and kick times, then the
// 140 effect controls in their fixed order.
var FXK = ["now", "kn", "k0", "k1", "k2", "k3", "kick", "atT", "lnT", "fiT", "waT", "dsT", "txT", "s3T", "s3B"].concat(FXIDS);

// Each group of `S` as [record name, field of the group], in record order.
function recordFields(names, fields) {
  return names.map(function (name, i) { return [name, fields[i]]; });
}

var REC_GRANULE_A = recordFields(["gSpread", "gBlend", "gTime", "gDepth", "gSize", "gMirror", "gMirrorAmt"],
  ["spread", "blend", "time", "depth", "size", "mirror", "mirrorAmount"]);
var REC_GRANULE_B = recordFields(["gKick", "gBeat", "gOrbit", "gStyle", "gPunch", "gSwirl"],
  ["kick", "beat", "orbit", "style", "punch", "swirl"]);
var REC_LOGO = recordFields(
  ["lgMode", "lgBurst", "lgSize", "lgDepth", "lgPulse", "lgSpinY", "lgSpinX", "lgTime", "lgShine", "lgTint", "lgR", "lgG",
    "lgB", "lgRot", "lgKz", "lgBm", "lgGlow"],
  ["mode", "burst", "size", "depth", "pulse", "spinY", "spinX", "time", "shine", "tint", "tr", "tg", "tb", "rot", "kz", "bm",
    "glow"]);
var REC_LASER = recordFields(["lsOn", "lsPat", "lsN", "lsT", "lsW", "lsGl", "lsHz", "lsOr", "lsPal", "lsHue", "lsBeat", "lsKick"],
  ["on", "pat", "n", "t", "w", "glow", "haze", "ori", "pal", "hue", "beat", "kick"]);
var REC_ANA = recordFields(["anOn", "anAmt", "anMd", "anKick", "anT"], ["on", "amount", "mode", "kick", "time"]);
var REC_LIGHTS = recordFields(
  ["lhFl", "lhLa", "lhBm", "lhLm", "lhSp", "lhSs", "lhLp", "lhPt", "lhGn", "lhHz", "lhDc", "lhPal", "lhHue", "lhCnt", "lhT0",
    "lhT1", "lhT2"],
  ["flash", "laser", "beams", "lm", "spot", "ss", "lampsAmt", "pat", "gain", "haze", "decay", "pal", "hue", "cnt", "t0", "t1",
    "t2"]);
var REC_CLOUD = recordFields(
  ["cdOn", "cdMd", "cdCol", "cdHue", "cdDn", "cdSc", "cdT", "cdLt", "cdBt", "cdOp", "cdSz", "cdKick", "cdSeed"],
  ["on", "mode", "col", "hue", "dens", "sc", "t", "light", "beat", "op", "size", "kick", "seed"]);
var REC_LIGHT_NOW = recordFields(["lhNow"], ["now"]);
var REC_FX = FXK.map(function (key) { return ["x_" + key, key]; });
var REC_LIGHT_AREA = recordFields(["lhAx", "lhAy", "lhAw", "lhAh"], ["ax", "ay", "aw", "ah"]);
var REC_SPEC = recordFields(["spOn", "spH", "spPal", "spGlow", "spLine", "spT"], ["on", "h", "pal", "glow", "line", "time"]);
var REC_OBJ = recordFields(
  ["obOn", "obShape", "obSize", "obMorph", "obGlow", "obRotY", "obRotX", "obTime", "obHue", "obCol", "obX", "obY", "obKick",
    "obGrain"],
  ["on", "shape", "size", "morph", "glow", "rotY", "rotX", "time", "hue", "col", "x", "y", "kick", "grain"]);
var REC_FLT = recordFields(
  ["fOn", "fGr", "fGs", "fSc", "fVg", "fBl", "fCh", "fFl", "fTn", "fPx", "fVh", "fGd", "fCt", "fSa"],
  ["on", "grain", "gs", "scan", "vig", "bloom", "chroma", "flick", "tint", "px", "vhs", "grade", "ct", "sat"]);

function numberedNames(prefix) {
  const names = [];
  for (let i = 0; i < 48; i++) names.push(prefix + i);
  return names;
}

function namesOf(fields) {
  return fields.map(function (field) { return field[0]; });
}

// The 423 names after the background inputs, in record order.
var REC_EXTRA = [].concat(
  ["px", "py", "pvx", "pvy"], namesOf(REC_GRANULE_A), ["logoV", "logoH", "kickSeq"], namesOf(REC_GRANULE_B), ["mTime"],
  namesOf(REC_LOGO), namesOf(REC_LASER), namesOf(REC_ANA), namesOf(REC_LIGHTS), namesOf(REC_CLOUD), namesOf(REC_LIGHT_NOW),
  namesOf(REC_FX), namesOf(REC_LIGHT_AREA), namesOf(REC_SPEC), namesOf(REC_OBJ), namesOf(REC_FLT),
  numberedNames("sp"), numberedNames("pk"), numberedNames("ln"));

var RI = {};
REC_KEYS.concat(REC_EXTRA).forEach(function (name, i) { RI[name] = i; });

var LOGO_V = ["top", "bottom", "center"];
var LOGO_H = ["left", "center", "right"];

// Values that stand in when the logged one is absent, null, false, 0 or NaN;
// every other field of the groups that has no entry here or in
// REC_WHEN_MISSING stands in as 0 the same way.
var REC_WHEN_FALSY = { lgSize: 1, lsW: 1, lhBm: 1, lhSs: 0.2, lhGn: 1, lhDc: 0.3, cdDn: 1, cdSc: 1.6, cdSz: 1, fGs: 1 };
// Values that stand in only when the logged one is absent or null.
var REC_WHEN_MISSING = {
  lgR: 1, lgG: 1, lgB: 1, lhT0: -99, lhT1: -99, lhT2: -99, cdOp: 1, lhAx: 0.5, lhAy: 0.6, lhAw: 0.84, lhAh: 0.5, fCt: 1, fSa: 1
};
// Switches stored as 1 or 0.
var REC_FLAGS = new Set(["lsOn", "anOn", "cdOn", "spOn", "spLine", "obOn", "fOn"]);

// The effect controls that are switches or choices: logged values that never blend.
var FXSTEP = FXIDS.filter(function (id) {
  const spec = PARAM_SPECS.find(function (row) { return row.id === id; });
  return spec && (spec.type === "bool" || spec.type === "choice");
});

// Positions the sampler never blends, and those of the autopilot's scene.
var REC_STEP = [
  "seed", "mode", "light", "sliceAxis", "sliceSeed", "sliceCount", "swirlDirection", "autoType", "autoSeed", "mirrorMode",
  "gMirror", "logoV", "logoH", "kickSeq", "glitchSeed", "d3Type", "gStyle", "mTime", "lgMode", "lgTint", "spOn", "spPal",
  "spLine", "obOn", "obShape", "obCol", "fOn", "fTn", "fGd", "cdOn", "cdMd", "cdCol", "cdSeed", "lgBm", "lsOn", "lsPat",
  "lsN", "lsPal", "lsOr", "anOn", "anMd", "lhBm", "lhLm", "lhPt", "lhPal", "lhCnt", "x_kn", "x_k0", "x_k1", "x_k2", "x_k3"
].concat(FXSTEP.map(function (id) { return "x_" + id; }));
var REC_SCENE = ["autoType", "autoProgress", "autoMix", "autoSeed", "autoBeat"];

// Writes one group of `S` into the record by the packing rules.
function packGroup(d, group, fields, missingAsZero) {
  const source = group || {};
  for (const field of fields) {
    const name = field[0];
    const value = source[field[1]];
    let stored;
    if (REC_FLAGS.has(name)) stored = value ? 1 : 0;
    else if (name in REC_WHEN_MISSING) stored = value === undefined || value === null ? REC_WHEN_MISSING[name] : value;
    else if (missingAsZero) stored = value === undefined || value === null ? 0 : value;
    else stored = value ? value : name in REC_WHEN_FALSY ? REC_WHEN_FALSY[name] : 0;
    d[RI[name]] = stored;
  }
}

function storeUnchanged(d, group, fields) {
  const source = group || {};
  for (const field of fields) d[RI[field[0]]] = source[field[1]];
}

// The particle cloud's live inputs, written into one reused object.
var recGranules = {};
function liveGranules() {
  if (typeof liveGranuleParams !== "function") return {};
  return liveGranuleParams(recGranules) || {};
}

// The record of one live frame state.
function packState(S) {
  const d = new Float64Array(REC_LEN);
  const vals = S.vals || {};
  for (let i = 0; i < REC_KEYS.length; i++) d[i] = vals[REC_KEYS[i]];
  d[RI.px] = S.px;
  d[RI.py] = S.py;
  d[RI.pvx] = S.pvx;
  d[RI.pvy] = S.pvy;

  const granules = liveGranules();
  packGroup(d, granules, REC_GRANULE_A.slice(0, 2), false);
  storeUnchanged(d, granules, REC_GRANULE_A.slice(2));
  storeUnchanged(d, granules, REC_GRANULE_B);
  d[RI.logoV] = Math.max(0, LOGO_V.indexOf(S.logoV));
  d[RI.logoH] = Math.max(0, LOGO_H.indexOf(S.logoH));
  d[RI.kickSeq] = kickSeq;
  d[RI.mTime] = typeof mediaTimeNow === "function" ? mediaTimeNow() : -1;

  packGroup(d, S.logo, REC_LOGO, false);
  packGroup(d, S.laser, REC_LASER, false);
  packGroup(d, S.ana, REC_ANA, false);
  packGroup(d, S.lights, REC_LIGHTS, false);
  packGroup(d, S.cloud, REC_CLOUD, false);
  packGroup(d, S.lights, REC_LIGHT_NOW, false);
  packGroup(d, S.fx4, REC_FX, true);
  packGroup(d, S.lights, REC_LIGHT_AREA, false);
  const spec = S.spec || {};
  packGroup(d, spec, REC_SPEC, false);
  const obj = S.obj || {};
  packGroup(d, obj, REC_OBJ, false);
  packGroup(d, S.flt, REC_FLT, false);

  // The spectrum is logged only while a layer draws from it.
  if (spec.on || (obj.on && obj.shape >= 8) || (S.laser && S.laser.on)) {
    const lists = [[RI.sp0, spec.bars], [RI.pk0, spec.peaks], [RI.ln0, spec.lag]];
    for (const list of lists) {
      const values = list[1];
      if (!values) continue;
      for (let i = 0; i < 48; i++) d[list[0] + i] = values[i] === undefined ? 0 : values[i];
    }
  }

  const shapes = S.shapes;
  if (shapes) for (let i = 0; i < 48; i++) d[SHAPE_OFF + i] = shapes[i];
  return d;
}

// A group of the frame state from its record positions.
function unpackGroup(d, fields) {
  const group = {};
  for (const field of fields) group[field[1]] = d[RI[field[0]]];
  return group;
}

// 48 numbers of the record from `from` on, as a new Float32Array.
function recordFloats(d, from) {
  const out = new Float32Array(48);
  for (let i = 0; i < 48; i++) out[i] = d[from + i];
  return out;
}

function unpackSwitches(group, names) {
  for (const name of names) group[name] = group[name] > 0.5;
  return group;
}

// The frame state of a record, shaped like a live `S`; the particle cloud
// draws from `replay`, the recorded inputs, instead of its live ones.
function unpackState(d) {
  const vals = {};
  for (let i = 0; i < REC_KEYS.length; i++) vals[REC_KEYS[i]] = d[i];
  const replay = Object.assign(unpackGroup(d, REC_GRANULE_A), unpackGroup(d, REC_GRANULE_B));
  const spec = unpackSwitches(unpackGroup(d, REC_SPEC), ["on", "line"]);
  spec.bars = recordFloats(d, RI.sp0);
  spec.peaks = recordFloats(d, RI.pk0);
  spec.lag = recordFloats(d, RI.ln0);
  const flt = unpackSwitches(unpackGroup(d, REC_FLT), ["on"]);
  flt.time = d[RI.lgTime];
  const lights = Object.assign(unpackGroup(d, REC_LIGHTS), unpackGroup(d, REC_LIGHT_NOW), unpackGroup(d, REC_LIGHT_AREA));
  return {
    vals: vals,
    px: d[RI.px], py: d[RI.py], pvx: d[RI.pvx], pvy: d[RI.pvy],
    shapes: recordFloats(d, SHAPE_OFF),
    mTime: d[RI.mTime],
    replay: replay,
    logo: unpackGroup(d, REC_LOGO),
    logoV: LOGO_V[d[RI.logoV]] || "top",
    logoH: LOGO_H[d[RI.logoH]] || "right",
    spec: spec,
    obj: unpackSwitches(unpackGroup(d, REC_OBJ), ["on"]),
    flt: flt,
    laser: unpackSwitches(unpackGroup(d, REC_LASER), ["on"]),
    ana: unpackSwitches(unpackGroup(d, REC_ANA), ["on"]),
    fx4: unpackGroup(d, REC_FX),
    cloud: unpackSwitches(unpackGroup(d, REC_CLOUD), ["on"]),
    lights: lights
  };
}
