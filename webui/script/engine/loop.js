// The live render loop. Once per animation frame `frame(ms)` advances the
// simulation (band levels, kick envelopes, springs, clocks, camera drift,
// strobe, tempo and beat, the autopilot's scene), builds the frame state `S`
// from it and the controls, hands `S` to the frame composer (and to the
// recorder while a recording runs) and writes the status texts. `trigger()`
// is the kick reaction. Every value a layer draws from comes from `S`.

var MAX_STEP = 0.05;               // longest frame step (s): a stall never throws the simulation far
var FALLBACK_STEP = 0.016;         // step when the time stamp did not move or is not a number
var SPRING_STEP = 0.012;           // longest spring sub-step (s)
var HOST_STALE_MS = 600;           // a `host` event older than this no longer counts as playing
var MAX_EXTRAPOLATION = 0.15;      // longest beat extrapolation past the last `host` event (s)
var TWO_PI = 2 * Math.PI;

// The background inputs set to 0 while background effects are off, and the
// kick shapes handed over then; made once.
var PLAIN_BACKGROUND_ZEROS = ["base", "sub", "liquid", "angle", "zoomVelocity", "angleVelocity", "blur", "fx", "sliceStrength",
  "swirlStrength", "high", "highRGB", "autoMix", "mirrorMode", "granuleFade", "shockAmt", "glitchEnv", "d3Type", "d3Mix",
  "smokeAmt", "d3Stars"];
var NO_SHAPES = Object.freeze(new Array(48).fill(0));

// A finite number from outside data, or `fallback`.
function finiteOr(value, fallback) {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function manualTempo() {
  const value = num("bpm");
  if (!Number.isFinite(value) || value === 0) return 120;
  return Math.min(300, Math.max(30, value));
}

// The frame's tempo: the host's when it is followed and known, 0 when it is
// followed but unknown, otherwise the manual tempo.
function followsHostTempo() {
  return keyOf("bpmSource") === "daw" && !host.standalone;
}

function hostTempo() {
  const bpm = finiteOr(host.bpm, 0);
  return host.bpmKnown === true && bpm > 0 ? bpm : 0;
}

// Band levels, envelopes, clocks, spectrum and kick shapes; returns the bass
// target the strobe decides on.
function advanceLevels(dt, playing) {
  let targetSub = 0;
  let targetHigh = 0;
  if (playing) {
    const db = 20 * Math.log10(Math.max(1e-7, finiteOr(host.sub, 0)));
    const hd = 20 * Math.log10(Math.max(1e-7, finiteOr(host.high, 0)));
    const n = Math.min(1, Math.max(0, (db - num("subGate")) / 14));
    const hn = Math.min(1, Math.max(0, (hd - num("highGate")) / 24));
    targetSub = n * n * (3 - 2 * n);
    targetHigh = Math.pow(hn, 0.8);
  } else {
    burstStart = -10;
  }
  subLevel = approach(subLevel, targetSub, dt, targetSub > subLevel ? 0.14 : 0.55);
  highLevel = approach(highLevel, targetHigh, dt, targetHigh > highLevel ? 0.035 : 0.18);

  highPhase = (highPhase + dt * (12 + 16 * highLevel) * num("highSpeed")) % (200 * Math.PI);
  phase += dt * (0.21 + 1.5 * subLevel);
  fx *= decay(dt, 0.65);
  sliceEnv *= decay(dt, 0.32);
  swirlKick *= decay(dt, 0.65);
  kickEnv *= decay(dt, 0.24);
  dustEnv *= decay(dt, 0.25 + 2.2 * num("logoLinger"));
  laserT += dt * num("laserSpeed");
  cloudT += dt * num("cloudSpeed");
  fxClk.at += dt * num("atSpeed");
  fxClk.ln += dt * num("lnSpeed");
  fxClk.fi += dt * num("fiSpeed");
  fxClk.wa += dt * num("waSpeed");
  fxClk.ds += dt * num("dsCam");
  fxClk.tx += dt * num("txSpeed");
  fxClk.s3 += dt * num("s3Cam");
  // The scene beat clock runs on the manual tempo when the host gives none.
  const hostBpm = followsHostTempo() ? hostTempo() : 0;
  fxClk.sb += dt * (hostBpm > 0 ? hostBpm : manualTempo()) / 60;
  if (isOn("logoAutoSpin")) {
    const turn = num("logoAutoSpeed") * 1.2 * dt;
    if (keyOf("logoAutoAxis") === "turn") logoYAcc += turn;
    else logoRotAcc += turn;
  }
  smokeTarget *= decay(dt, 2.6);
  const smokeSpeed = num("smokeSpeed");
  smokeLevel = approach(smokeLevel, smokeTarget, dt, 1.2 / Math.max(0.2, smokeSpeed));
  smokeClock += dt * (0.18 + 0.5 * smokeLevel) * smokeSpeed;
  objEnv *= decay(dt, 0.32);
  objClock += dt * (0.6 + 1.5 * subLevel);
  objRotY += dt * (0.25 + 0.9 * num("objSpin")) * (1 + 0.8 * objEnv);

  const spectrum = host.spectrum;
  const hasSpectrum = playing && spectrum && spectrum.length >= 48;
  const gain = num("specGain");
  for (let i = 0; i < 48; i++) {
    const target = hasSpectrum ? Math.min(1.2, finiteOr(spectrum[i], 0) * gain) : 0;
    specBars[i] = approach(specBars[i], target, dt, target > specBars[i] ? 0.035 : 0.16);
    specPeaks[i] = Math.max(specBars[i], specPeaks[i] - 0.32 * dt);
    specLag[i] = approach(specLag[i], specBars[i], dt, 0.3);
  }

  shockAge += dt;
  glitchEnv *= decay(dt, 0.16);
  orbit += dt * (0.18 + 1.2 * subLevel);

  if (!isOn("shapes")) particles.length = 0;
  let alive = 0;
  for (const shape of particles) {
    shape.age += dt;
    if (shape.age < shape.life) particles[alive++] = shape;
  }
  particles.length = alive;
  shapeData.fill(0);
  particles.forEach(function (shape, i) {
    shapeData[4 * i] = shape.x + shape.vx * shape.age;
    shapeData[4 * i + 1] = shape.y + shape.vy * shape.age;
    shapeData[4 * i + 2] = shape.kind;
    shapeData[4 * i + 3] = Math.pow(1 - shape.age / shape.life, 1.25);
  });
  return targetSub;
}

// Springs integrated velocity first in equal sub-steps of at most 0.012 s, so
// a stiffness of 95 stays stable for frame steps up to 0.05 s.
function advanceSprings(dt) {
  zoomTarget *= decay(dt, 0.5);
  const n = Math.ceil(dt / SPRING_STEP);
  const h = dt / n;
  for (let i = 0; i < n; i++) {
    zoomVel += ((zoomTarget - zoomOffset) * 95 - zoomVel * 17) * h;
    zoomOffset += zoomVel * h;
    d3V += ((d3Target - d3Angle) * 70 - d3V * 11) * h;
    d3Angle += d3V * h;
    d3TV += ((d3TTarget - d3Tilt) * 55 - d3TV * 9) * h;
    d3Tilt += d3TV * h;
  }
  // Keep the cube's turn bounded: 20π less is the same angle.
  if (d3Target > 60) {
    d3Target -= 62.8319;
    d3Angle -= 62.8319;
  }
  const travel = dt * (0.45 + 2.2 * subLevel + 1.6 * kickEnv) * num("d3Speed");
  tunnelPos += travel;
  starPos += travel;
  if (tunnelPos > 200) tunnelPos -= 200;
}

function cameraDrift(dt) {
  const d = isOn("driftOn") ? num("drift") : 0;
  const t = cameraClock;
  const cam = {
    px: (0.04 * Math.sin(0.31 * t) + 0.012 * Math.sin(0.11 * t)) * d,
    py: (0.026 * Math.cos(0.27 * t) + 0.008 * Math.cos(0.17 * t)) * d,
    angle: 0.018 * Math.sin(0.19 * t) * d,
    zoom: Math.max(0.8, 1.16 + zoomOffset),
    zv: 0, pvx: 0, pvy: 0, av: 0
  };
  cam.zv = (cam.zoom - lastZoom) / dt;
  cam.pvx = (cam.px - lastPX) / dt;
  cam.pvy = (cam.py - lastPY) / dt;
  cam.av = (cam.angle - lastAngle) / dt;
  lastZoom = cam.zoom;
  lastPX = cam.px;
  lastPY = cam.py;
  lastAngle = cam.angle;
  return cam;
}

// Strobe bursts: half a second of 12 Hz white flashes, decided at most every
// 0.6 to 1.8 s and only on loud bass, never while the transport is stopped
// or the strobe is disarmed. Returns this frame's light, 0 or 1.
function strobeLight(playing, targetSub) {
  if (playing && armed && isOn("strobe") && clock >= nextBurst) {
    nextBurst = clock + 0.6 + 1.2 * Math.random();
    if (targetSub > 0.55) {
      const chance = Math.random();
      if (chance < num("strobeChance")) {
        burstStart = clock;
        nextBurst = clock + 1.8 + 2.7 * Math.random();
      }
    }
  }
  const age = clock - burstStart;
  return playing && armed && age >= 0 && age < 0.5 && (12 * age) % 1 < 0.45 ? 1 : 0;
}

function logoColorChannels() {
  const text = String($("logoColor").value);
  const hex = /^#[0-9a-f]{6}$/i.test(text) ? text : "#ffffff";
  return [1, 3, 5].map(function (at) { return parseInt(hex.slice(at, at + 2), 16) / 255; });
}

// The effect record: clocks, the last four kick times and the 140 effect
// controls (a bool as 1 or 0, a choice as its position in the control's list).
function fxBuild() {
  const record = {
    now: clock, kn: fxKN, k0: fxKT[0], k1: fxKT[1], k2: fxKT[2], k3: fxKT[3], kick: Math.min(1, kickEnv),
    atT: fxClk.at, lnT: fxClk.ln, fiT: fxClk.fi, waT: fxClk.wa, dsT: fxClk.ds, txT: fxClk.tx, s3T: fxClk.s3, s3B: fxClk.sb
  };
  for (const id of FXIDS) {
    const element = $(id);
    if (element.type === "checkbox") record[id] = element.checked ? 1 : 0;
    else if (element.tagName === "SELECT") record[id] = Math.max(0, element.selectedIndex);
    else record[id] = Number(element.value);
  }
  return record;
}

// The 49 background inputs. `look` is the autopilot's scene of this frame,
// `d3` the 3D mode, `cam` the camera.
function backgroundValues(cam, light, look, d3) {
  const t = cameraClock;
  const s = num("d3Speed");
  const tunnel = d3.type === 2;
  const scene = look.scene;
  const granules = window.KorvanelGranules;
  const vals = {
    phase: phase,
    base: isOn("liquidOn") ? num("base") : 0,
    sub: subLevel,
    liquid: isOn("liquidOn") ? num("liquid") : 0,
    cameraZoom: cam.zoom,
    angle: cam.angle,
    zoomVelocity: cam.zv,
    angleVelocity: cam.av,
    blur: isOn("blurOn") ? num("blur") : 0,
    fx: isOn("colors") ? fx : 0,
    seed: seed,
    mode: mode,
    colorAmount: num("colorAmount"),
    light: light,
    sliceStrength: isOn("slicesOn") ? num("slices") * sliceEnv * 0.25 : 0,
    sliceCount: num("sliceCount"),
    sliceAxis: sliceAxis,
    sliceSeed: sliceSeed,
    swirlStrength: isOn("swirlOn") ? num("swirl") * (0.8 * subLevel + 0.7 * swirlKick) : 0,
    swirlRadius: num("swirlRadius"),
    swirlDirection: swirlDir,
    high: isOn("highOn") ? highLevel : 0,
    highPhase: highPhase,
    highAmount: num("highAmount"),
    highRGB: isOn("rgbOn") ? num("highRGB") : 0,
    autoType: scene ? scene.type : -1,
    autoProgress: scene ? look.progress : 0,
    autoMix: look.mix,
    autoSeed: scene ? scene.seed : 0,
    autoBeat: scene ? look.local * scene.rate : 0,
    mirrorMode: isOn("mirrorOn") ? Number(keyOf("mirrorMode")) || 0 : 0,
    mirrorAmount: num("mirrorAmount"),
    granuleFade: granules && granules.ready ? finiteOr(granules.blend, 0) : 0,
    shockT: Math.min(1, shockAge / 0.9),
    shockAmt: isOn("shockOn") && shockAge < 0.9 ? num("shockAmount") * (1 - shockAge / 0.9) : 0,
    glitchEnv: isOn("glitchOn") ? glitchEnv : 0,
    glitchAmt: num("glitchAmount"),
    glitchSeed: glitchSeed,
    d3Type: d3.type,
    d3Mix: d3.mix,
    d3Rx: 0.32 * Math.sin(0.37 * t * s) + d3Tilt,
    d3Ry: tunnel ? tunnelPos : d3Angle + 0.22 * t * s,
    d3Rz: tunnel ? 0.25 * t * s : 0.12 * Math.sin(0.23 * t * s),
    d3Pulse: Math.min(1, Math.max(0.9 * subLevel, 0.8 * kickEnv)),
    d3Size: num("d3Size"),
    smokeAmt: isOn("smokeOn") ? num("smokeAmount") * (0.18 + 0.82 * smokeLevel) : 0,
    smokeT: smokeClock,
    d3Stars: tunnel ? num("d3Stars") : 0,
    d3StarT: starPos
  };
  // Background effects off: the plain picture (the strobe stays).
  if (!isOn("bgFxOn")) {
    for (const key of PLAIN_BACKGROUND_ZEROS) vals[key] = 0;
    vals.cameraZoom = 1;
    vals.autoType = -1;
  }
  return vals;
}

function buildFrameState(cam, light, look, d3) {
  const fxOn = isOn("bgFxOn");
  const dust = keyOf("logoMode") === "dust";
  const tint = logoColorChannels();
  return {
    vals: backgroundValues(cam, light, look, d3),
    px: fxOn ? cam.px : 0,
    py: fxOn ? cam.py : 0,
    pvx: fxOn ? cam.pvx : 0,
    pvy: fxOn ? cam.pvy : 0,
    shapes: fxOn ? shapeData : NO_SHAPES,
    logo: {
      mode: choiceIndex("logoMode"),
      burst: Math.min(1.5, dust ? dustEnv : kickEnv) * num("logoBurst"),
      size: num("logoSize"),
      depth: num("logoDepth"),
      pulse: num("logoPulse") * (0.22 * Math.min(1, subLevel) + 0.12 * kickEnv),
      time: clock,
      spinY: num("logoSpin") * (0.7 * Math.sin(0.9 * clock) + 0.45 * kickEnv * logoDir) + logoYAcc,
      rot: num("logoRotate") * Math.PI / 180 + logoRotAcc,
      bm: choiceIndex("logoBlend"),
      glow: num("logoGlow"),
      kz: Math.min(1.3, kickEnv) * num("logoKickFx"),
      spinX: num("logoSpin") * 0.28 * Math.sin(0.57 * clock),
      shine: num("logoShine"),
      tint: choiceIndex("logoColorMode"),
      tr: tint[0], tg: tint[1], tb: tint[2]
    },
    logoV: keyOf("logoVertical"),
    logoH: keyOf("logoHorizontal"),
    obj: {
      on: isOn("objOn"),
      shape: choiceIndex("objShape"),
      size: num("objSize"),
      morph: num("objMorph") * (0.3 + 0.7 * Math.min(1, objEnv + 1.2 * subLevel)),
      glow: num("objGlow") * objEnv,
      grain: num("objGrain"),
      rotY: objRotY,
      rotX: 0.35 * Math.sin(0.43 * clock),
      time: objClock,
      hue: num("objHue") + (keyOf("objColor") === "cycle" ? 0.03 * clock : 0),
      col: choiceIndex("objColor"),
      x: num("objX"),
      y: num("objY"),
      kick: objEnv
    },
    spec: {
      on: isOn("specOn"),
      h: num("specHeight"),
      pal: choiceIndex("specPalette"),
      glow: num("specGlow"),
      line: isOn("specLine"),
      time: clock,
      bars: specBars, peaks: specPeaks, lag: specLag
    },
    laser: {
      on: isOn("laserOn"),
      pat: choiceIndex("laserPattern"),
      n: Math.round(num("laserCount")),
      t: laserT,
      w: num("laserWidth"),
      glow: num("laserGlow"),
      haze: num("laserHaze"),
      ori: choiceIndex("laserOrigin"),
      pal: choiceIndex("laserPalette"),
      hue: num("laserHue"),
      beat: num("laserBeat"),
      kick: Math.min(1, kickEnv)
    },
    cloud: {
      on: isOn("cloudOn"),
      mode: choiceIndex("cloudMode"),
      col: choiceIndex("cloudColor"),
      hue: num("cloudHue"),
      dens: num("cloudDensity"),
      sc: num("cloudScale"),
      t: cloudT,
      light: num("cloudLightning"),
      beat: num("cloudBeat"),
      op: num("cloudOpacity"),
      size: num("cloudSize"),
      kick: Math.min(1, kickEnv),
      seed: lightBeat
    },
    lights: {
      flash: num("lightFlash"),
      laser: num("lightLaser"),
      beams: Math.round(num("lightBeams")),
      lm: choiceIndex("lightLaserMode"),
      spot: num("lightSpot"),
      ss: num("lightSpotSize"),
      lampsAmt: num("lightLamps"),
      pat: choiceIndex("lightPattern"),
      gain: num("lightGain"),
      haze: num("lightHaze"),
      decay: num("lightDecay"),
      pal: choiceIndex("lightColor"),
      hue: num("lightHue"),
      ax: num("lightAreaX"), ay: num("lightAreaY"), aw: num("lightAreaW"), ah: num("lightAreaH"),
      cnt: lightCount,
      t0: lightT[0], t1: lightT[1], t2: lightT[2],
      now: clock
    },
    ana: {
      on: isOn("anaOn"),
      amount: num("anaAmount"),
      mode: choiceIndex("anaMode"),
      kick: Math.min(1, kickEnv),
      time: clock
    },
    flt: {
      on: isOn("fltOn"),
      grain: num("fltGrain"),
      gs: num("fltGrainSize"),
      scan: num("fltScan"),
      vig: num("fltVig"),
      bloom: num("fltBloom"),
      chroma: num("fltChroma"),
      flick: num("fltFlicker"),
      tint: choiceIndex("fltTint"),
      px: num("fltPixel"),
      vhs: num("fltVhs"),
      grade: choiceIndex("fltGrade"),
      ct: num("fltContrast"),
      sat: num("fltSat"),
      time: clock
    },
    fx4: fxBuild(),
    replay: null
  };
}

function writeStatus(playing, bpm, useDaw, look) {
  setText($("transport"), (host.standalone ? "Audio" : "DAW") + (playing ? " ▶" : " ■"));
  setText($("bpmBadge"), bpm > 0 ? bpm.toFixed(1) + " BPM" + (useDaw ? " · DAW" : " · MANUELL") : "DAW-BPM FEHLEN");
  const scene = look.scene;
  setText($("scene"), scene ? names[scene.type] : isOn("autoOn") ? "Autopilot · Pause" : "Autopilot · aus");
  setText($("levels"), "SUB " + Math.round(100 * subLevel) + "% · HÖHEN " + Math.round(100 * highLevel) + "% · KICKS " + kicks);
}

function simulate(ms, dt) {
  const playing = host.playing === true && ms - hostReceived < HOST_STALE_MS;
  const targetSub = advanceLevels(dt, playing);
  advanceSprings(dt);
  const cam = cameraDrift(dt);
  const light = strobeLight(playing, targetSub);

  const useDaw = followsHostTempo();
  const bpm = useDaw ? hostTempo() : manualTempo();
  // The position is extrapolated from the last `host` event, never backwards
  // and by at most 0.15 s.
  const elapsed = playing ? Math.min(MAX_EXTRAPOLATION, Math.max(0, (ms - hostReceived) / 1000)) : 0;
  const beat = (useDaw && host.ppqKnown === true
    ? finiteOr(host.ppq, 0) + elapsed * bpm / 60
    : (finiteOr(host.seconds, 0) + elapsed) * bpm / 60) - num("beatOffset");
  liveBeat = playing && bpm > 0 ? beat : clock * 2;

  const look = autopilotScene(bpm, beat, ms);
  const d3 = { type: 0, mix: 0 };
  if (isOn("d3On")) {
    d3.type = keyOf("d3Mode") === "tunnel" ? 2 : 1;
    d3.mix = num("d3Amount");
  } else if (look.scene && (look.scene.type === 7 || look.scene.type === 8)) {
    d3.type = look.scene.type === 7 ? 1 : 2;
    d3.mix = Math.pow(Math.max(0, Math.sin(Math.PI * look.progress)), 0.55) * (0.5 + 0.5 * num("autoStrength"));
  }

  const S = buildFrameState(cam, light, look, d3);
  if (typeof drawScene === "function") drawScene(S, dt, light);
  if (recording && !(typeof stopping !== "undefined" && stopping) && typeof logFrame === "function") logFrame(ms, S);
  writeStatus(playing, bpm, useDaw, look);
}

function frame(ms) {
  try {
    // The offline renderer draws: the live simulation neither advances nor draws.
    if (rendering) {
      lastFrame = ms;
      return;
    }
    let dt = (ms - lastFrame) / 1000;
    if (!(dt !== 0 && Number.isFinite(dt))) dt = FALLBACK_STEP;
    dt = Math.min(MAX_STEP, dt);
    // A time stamp before the previous one (never expected) still steps forward.
    if (dt < 0) dt = FALLBACK_STEP;
    lastFrame = ms;
    clock += dt;
    cameraClock += dt * num("driftSpeed");
    if (typeof mediaLive === "function") {
      try {
        mediaLive(dt);
      } catch (error) {
        console.error("Korvanel media", error);
      }
    }
    simulate(ms, dt);
  } catch (error) {
    // The loop never stops: a failing frame is reported and the next one runs.
    console.error("Korvanel frame", error);
  } finally {
    window.__KorvanelFrameGate.schedule(frame);
  }
}

function randomSign() {
  return Math.random() < 0.5 ? -1 : 1;
}

// The kick reaction: new colours, shapes and envelopes for every layer.
function trigger() {
  mode = (mode + 1 + Math.floor(3 * Math.random())) % 4;
  shapeKind = (shapeKind + 1 + Math.floor(9 * Math.random())) % 10;
  seed = (seed + 0.2 + 0.35 * Math.random()) % 1;
  fx = 1;
  zoomTarget = randomSign() * (isOn("kickZoomOn") ? num("kickZoom") : 0) * (0.75 + 0.25 * Math.random());
  kickEnv = 1;
  dustEnv = 1;
  lightBeat += 1;
  fxKN += 1;
  fxKT = [clock, fxKT[0], fxKT[1], fxKT[2]];
  const every = { every: 1, every2: 2, every4: 4 }[keyOf("lightEvery")] || 1;
  if (lightBeat % every === 0) {
    lightCount += 1;
    lightT = [clock, lightT[0], lightT[1]];
  }
  smokeTarget = Math.min(1, smokeTarget + 0.5);
  objEnv = 1;
  logoDir = -logoDir;
  shockAge = 0;
  glitchEnv = 1;
  glitchSeed = 60 * Math.random();
  d3Target += Math.PI / 2;
  d3TTarget = randomSign() * (0.1 + 0.22 * Math.random());
  if (isOn("granuleOn")) window.KorvanelGranules.velocity += num("granuleAmount") * num("granuleKick") * 4.5;
  sliceEnv = 1;
  sliceSeed = 100 * Math.random();
  const direction = keyOf("sliceDirection");
  sliceAxis = direction === "0" ? 0 : direction === "1" ? 1 : Math.random() < 0.5 ? 0 : 1;
  swirlKick = 1;
  swirlDir = randomSign();
  if (isOn("shapes")) {
    particles = [];
    for (let i = 0; i < 5; i++) {
      const a = TWO_PI * Math.random();
      const d = 0.13 + 0.25 * Math.random();
      particles.push({
        x: 0.5 + d * Math.cos(a), y: 0.5 + d * Math.sin(a),
        vx: 0.022 * Math.cos(a), vy: 0.022 * Math.sin(a),
        kind: shapeKind, age: 0, life: 0.48 + 0.2 * Math.random()
      });
    }
  }
  kickSeq += 1;
}

// One kick reaction per `host` event in which the detector's count rose while
// the transport plays, however many kicks it rose by. A new epoch (the native
// counter was reset) restarts the count without reacting to the drop. An
// event without a numeric count changes nothing. Returns whether it reacted.
function kickReaction(v) {
  if (!v || typeof v.kickSerial !== "number" || !Number.isFinite(v.kickSerial)) return false;
  const serial = Math.max(0, v.kickSerial);
  const epoch = finiteOr(v.kickEpoch, 0);
  let reacted = false;
  if (observedKickSerial !== null) {
    if (epoch !== observedKickEpoch) {
      observedKickEpoch = epoch;
      observedKickSerial = 0;
    }
    if (serial > observedKickSerial && v.playing === true) {
      trigger();
      kickReactedAt = performance.now();
      reacted = true;
    }
  } else {
    observedKickEpoch = epoch;
  }
  observedKickSerial = serial;
  kicks = serial;
  return reacted;
}

on("host", kickReaction);

// "Test beat burst": a kick for the logo effects alone, without counting a
// kick or moving the rest of the picture.
wire("logoTest", "click", function () {
  kickEnv = 1;
  dustEnv = 1;
  objEnv = 1;
  smokeTarget = Math.min(1, smokeTarget + 0.5);
  logoDir = -logoDir;
});
