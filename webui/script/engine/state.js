// Live engine state. The render loop (engine/loop.js) advances these values
// once per animation frame and builds the frame state `S` from them; nothing
// here is saved, so every page load starts from the same values. Times are
// seconds of the page clock `clock` unless a name says otherwise.

// Controls are read by identifier every frame, never cached: a number control
// as its number (`num`), a checkbox as on or off, a choice as its key.
function isOn(id) {
  return $(id).checked === true;
}

function keyOf(id) {
  return $(id).value;
}

// Position of a choice's key in a fixed list; a key not in the list gives 0.
function indexOfKey(id, keys) {
  const index = keys.indexOf($(id).value);
  return index < 0 ? 0 : index;
}

// The keys of every choice parameter in the parameter table's order, which is
// the numbering the layers draw from; collected once.
var CHOICE_KEYS = new Map();
for (const spec of PARAM_SPECS) if (spec.type === "choice") CHOICE_KEYS.set(spec.id, spec.values);

// Position of a choice parameter's key in its own list of keys.
function choiceIndex(id) {
  return indexOfKey(id, CHOICE_KEYS.get(id));
}

// One-pole step of `value` towards `target` with time constant tau.
function approach(value, target, dt, tau) {
  return value + (target - value) * (1 - Math.exp(-dt / tau));
}

function decay(dt, tau) {
  return Math.exp(-dt / tau);
}

var clock = 0;
var cameraClock = 0;
var lastFrame = 0;                 // time stamp of the previous animation frame (ms)
var phase = 0;                     // liquid-distortion phase
var subLevel = 0;
var highLevel = 0;
var highPhase = 0;                 // treble-wobble phase, wrapped at 200π
var fx = 0;                        // kick colour envelope
var seed = 0.2;                    // kick colour seed, 0 to 1
var mode = 1;                      // kick colour mode 0 to 3
var shapeKind = 0;                 // kind of the next kick shapes, 0 to 9
var particles = [];                // kick shapes alive: { x, y, vx, vy, kind, age, life }
var kicks = 0;                     // kick count shown in the status line
var kickEnv = 0;
var dustEnv = 0;
var sliceEnv = 0;
var sliceSeed = 3;
var sliceAxis = 0;
var swirlKick = 0;
var swirlDir = 1;
var zoomTarget = 0;
var zoomOffset = 0;
var zoomVel = 0;
var lastZoom = 1.16;
var lastPX = 0;
var lastPY = 0.0391;
var lastAngle = 0;
var nextBurst = 0;                 // next strobe decision time
var logoDir = 1;
var shockAge = 9;
var glitchEnv = 0;
var glitchSeed = 0;
var orbit = 0;
var liveBeat = 0;                  // beat position handed to the particle cloud
var d3Angle = 0;
var d3V = 0;
var d3Target = 0;
var d3Tilt = 0;
var d3TV = 0;
var d3TTarget = 0;
var tunnelPos = 0;                 // wrapped at 200
var starPos = 0;
var cloudT = 0;
var laserT = 0;
var lightBeat = 0;                 // kicks counted for the scene lights
var lightCount = 0;                // light hits counted
var lightT = [-99, -99, -99];      // clock times of the last three light hits, newest first
var logoRotAcc = 0;
var logoYAcc = 0;
var smokeTarget = 0;
var smokeLevel = 0;
var smokeClock = 0;
var objEnv = 0;
var objRotY = 0;
var objClock = 0;
// Plain arrays: the one-pole steps keep full double precision from frame to frame.
var specBars = new Array(48).fill(0);
var specPeaks = new Array(48).fill(0);
var specLag = new Array(48).fill(0);
var kickSeq = 0;                   // kick reactions since the page loaded
var fxKN = 0;                      // kicks counted for the 2D effects
var fxKT = [-99, -99, -99, -99];   // clock times of the last four kicks, newest first
var fxClk = { at: 0, ln: 0, fi: 0, wa: 0, ds: 0, tx: 0, s3: 0, sb: 0 };

// The 48-number kick shape array handed to the background pass (12 slots of
// x, y, kind, intensity), allocated once and refilled every frame.
var shapeData = new Array(48).fill(0);

// The user's decoded logo picture (set by the background media area), drawn
// as the plain logo when the logo layer does not draw it.
var logoImage = null;

// Kick counting follows the native detector's `kickSerial`: the last serial
// and epoch seen (null until the first `host` event) and the performance.now()
// time of the last kick reaction a `host` event caused (for the kick light).
var observedKickSerial = null;
var observedKickEpoch = null;
var kickReactedAt = -Infinity;

// The 140 effect controls carried in the effect record `fx4`, in their fixed
// order; the recorder logs them in this order too.
var FXIDS = [
  "atOn", "atFog", "atShafts", "atDust", "atFly", "atRain", "atSnow", "atColor", "atHue", "atSpeed", "atWind", "atBeat",
  "lnOn", "lnMode", "lnX", "lnY", "lnSpeed", "lnFlare", "lnStreak", "lnBokeh", "lnSize", "lnColor", "lnHue", "lnBeat",
  "fiOn", "fiFlames", "fiEmbers", "fiSparks", "fiColor", "fiHue", "fiSpeed", "fiWind", "fiBeat",
  "waOn", "waReflect", "waHorizon", "waWaves", "waRipples", "waDrops", "waTint", "waSpeed", "waBeat",
  "dsOn", "dsBg", "dsColor", "dsHue", "dsAmount", "dsPt", "dsSize", "dsArms", "dsSpread", "dsDepth", "dsCam", "dsBeat",
  "dsStart", "dsSoft", "dsOpacity",
  "txOn", "txFont", "txRows", "txSize", "txCond", "txSpeed", "txStep", "txDir", "txColor", "txHue", "txOpacity", "txBlend",
  "txDim", "txSplit", "txFlash", "txBigAmt", "txBeat",
  "s3On", "s3Mode", "s3BgStyle", "s3BgHue", "s3BgSpeed", "s3BgAmt", "s3Cam", "s3Beat", "s3Cubes", "s3CubeSize", "s3Spread",
  "s3Spin", "s3Glass", "s3Neon", "s3Stars", "s3Colors", "s3MScale", "s3MY", "s3Yaw", "s3MColor", "s3Light", "s3Nod",
  "s3NodRate", "s3Jaw", "s3JawMode", "s3JawCut", "s3JawBack", "s3Laser", "s3BgBlend", "s3BgOp", "s3Fly", "s3Detail", "s3Fog",
  "s3P1Part", "s3P1Act", "s3P1Trig", "s3P1Amt", "s3P2Part", "s3P2Act", "s3P2Trig", "s3P2Amt",
  "s3P3Part", "s3P3Act", "s3P3Trig", "s3P3Amt", "s3P4Part", "s3P4Act", "s3P4Trig", "s3P4Amt",
  "s3L1Src", "s3L1N", "s3L1Aim", "s3L2Amt", "s3L2Src", "s3L2N", "s3L2Aim", "s3L3Amt", "s3L3Src", "s3L3N", "s3L3Aim",
  "s3LsLen", "s3LsColor", "s3EyeX", "s3EyeY", "s3EyeZ", "s3Mark"
];
