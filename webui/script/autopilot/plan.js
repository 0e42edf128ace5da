// The autopilot: a plan of background scenes on the song's beats, generated
// from the 32-bit seed `planSeed` with a small xorshift generator, so the same
// seed and settings give the same scenes at the same beats on every machine
// and after every reload. The live loop looks up the scene of the current beat
// once per frame; the background pass draws it.

// Scene type → the bool parameter that enables it. Types 2 and 9 are never chosen.
var SCENE_IDS = {
  0: "sceneEcho", 1: "scenePortal", 3: "sceneMirror", 4: "sceneScan", 5: "sceneTiles", 6: "sceneKaleido",
  7: "sceneCube", 8: "sceneTunnel", 10: "sceneShock", 11: "sceneGlitch", 12: "sceneMosaic", 13: "sceneBulge"
};
var SCENE_TYPES = [0, 1, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13];
var names = [
  "Echo-Fächer", "Portal-Ringe", "—", "Spiegel-Faltung", "Scan-Reveal", "Kachel-Welle", "Kaleidoskop",
  "3D-Würfel", "3D-Tunnel", "—", "Shockwave", "Glitch-Blöcke", "Mosaik-Puls", "Linsen-Bulge"
];
var SCENE_POOLS = {
  smooth: [0, 1, 4, 7, 8, 13],
  psy: [0, 1, 3, 5, 6, 8, 10, 11, 12],
  mixed: SCENE_TYPES
};
var PREVIEW_BEATS = 4;

var plan = null;
var autoPreview = null;            // { event, startMs } while a preview runs
var previewIndex = 0;

function enabledScenes() {
  return SCENE_TYPES.filter(function (type) { return isOn(SCENE_IDS[type]); });
}

// 32-bit xorshift (13, 17, 5); draws are in [0, 1).
function xorshift(seedValue) {
  let x = Number(seedValue) >>> 0;
  if (x === 0) x = 1;
  return function () {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 4294967296;
  };
}

function makePlan(seedValue, density, style, grid, enabled) {
  const draw = xorshift(seedValue);
  const pool = (SCENE_POOLS[style] || SCENE_POOLS.mixed).filter(function (type) { return enabled.indexOf(type) >= 0; });
  const durations = style === "smooth" ? [2, 4, 8] : [1, 2, 4];
  const made = { events: [], cursor: 1 + 2 * draw(), lastType: -1 };
  made.extend = function (until) {
    if (pool.length === 0) {
      made.cursor = Math.max(made.cursor, until);
      return;
    }
    while (made.cursor < until) {
      let choices = pool.filter(function (type) { return type !== made.lastType; });
      if (choices.length === 0) choices = pool;
      const type = choices[Math.floor(draw() * choices.length)];
      const duration = durations[Math.floor(draw() * 3)];
      const start = grid > 0 ? Math.ceil((made.cursor - 1e-8) / grid) * grid : made.cursor;
      const eventSeed = draw();
      const rate = [0.5, 1, 2][Math.floor(draw() * 3)];
      made.events.push({ start: start, duration: duration, type: type, seed: eventSeed, rate: rate });
      made.lastType = type;
      made.cursor = start + duration + Math.max(0.5, (2 + 8 * draw()) * (1.6 - 1.25 * density));
    }
  };
  return made;
}

function gridValue() {
  const value = Number(keyOf("grid"));
  return Number.isFinite(value) && value > 0 ? value : 0;
}

function rebuild() {
  plan = makePlan(planSeed, num("density"), keyOf("style"), gridValue(), enabledScenes());
  plan.extend(128);
}

// The event covering `beat` (events are sorted and never overlap), or null.
function eventAt(events, beat) {
  let lo = 0;
  let hi = events.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const event = events[mid];
    if (beat < event.start) hi = mid - 1;
    else if (beat >= event.start + event.duration) lo = mid + 1;
    else return event;
  }
  return null;
}

// The scene of one frame; reused every frame.
var autoLook = { scene: null, local: 0, progress: 0, mix: 0 };

// Looks up the scene for the frame's tempo, beat position and time stamp.
function autopilotScene(bpm, beat, ms) {
  autoLook.scene = null;
  autoLook.local = 0;
  autoLook.progress = 0;
  if (isOn("autoOn") && bpm > 0 && beat >= 0) {
    plan.extend(beat + 64);
    const event = eventAt(plan.events, beat);
    if (event) {
      autoLook.scene = event;
      autoLook.local = beat - event.start;
      autoLook.progress = autoLook.local / event.duration;
    }
  }
  // A preview replaces the plan's scene; during a recording it waits.
  if (autoPreview && !recording) {
    const b = (ms - autoPreview.startMs) / 1000 * (bpm > 0 ? bpm : 120) / 60;
    if (b < PREVIEW_BEATS) {
      autoLook.scene = autoPreview.event;
      autoLook.local = Math.max(0, b);
      autoLook.progress = autoLook.local / PREVIEW_BEATS;
    } else {
      autoPreview = null;
    }
  }
  autoLook.mix = autoLook.scene ? Math.pow(Math.max(0, Math.sin(Math.PI * autoLook.progress)), 0.85) * num("autoStrength") : 0;
  return autoLook;
}

// "Autopilot-Szene testen": the next scene of the rotation over the enabled
// types (all of them when none is enabled), timed from the click.
function startAutoPreview() {
  let types = enabledScenes();
  if (types.length === 0) types = SCENE_TYPES;
  const type = types[previewIndex % types.length];
  previewIndex++;
  autoPreview = {
    event: { start: 0, duration: PREVIEW_BEATS, type: type, seed: 0.37, rate: 1 },
    startMs: performance.now()
  };
}

rebuild();
