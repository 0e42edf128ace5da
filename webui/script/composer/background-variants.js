// Program variants of the background pass. A block of the fragment program
// that is switched off still costs a software renderer most of its price,
// even behind a uniform branch, so each frame draws with a variant that has
// only the blocks its inputs can switch on (`backgroundVariantKey`). Inside a
// variant every block keeps its own run-time test, so a variant draws exactly
// the pixels of the full program `prog` whenever its key covers the frame.
//
// Variants are compiled ahead of use: the ones the current controls can
// reach are queued and advanced one small step per frame (compile, link,
// check, one 1-pixel draw that makes the driver finish its own code), and
// with KHR_parallel_shader_compile the compile runs on the driver's threads
// while the frames go on. Until a frame's variant is ready the frame is drawn
// with the full program, so switching an effect never waits for a compile.

var BG_BLOCK = {};
BG_BLOCKS.forEach(function (name, i) { BG_BLOCK[name] = 1 << i; });
var BG_D3_BLOCKS = BG_BLOCK.D3_CUBE | BG_BLOCK.D3_TUNNEL | BG_BLOCK.D3_STARS;
var BG_GEOMETRY_SCENES = [1, 3, 5, 6, 12, 13];
// Controls are looked at again for newly reachable variants every this many frames.
var BG_PLAN_FRAMES = 30;

var bgVariants = new Map();        // key → { key, program, u, step, shader }
var bgVariantQueue = [];           // keys still to finish, in order
var bgVariantVS = null;            // the vertex shader all variants share
var bgParallel = null;             // KHR_parallel_shader_compile, when offered
var bgPlanCountdown = 0;
// True draws every frame with the full program (comparisons, benchmarks).
var backgroundVariantsOff = false;

function nearScene(autoType, type) {
  return Math.abs(autoType - type) < 0.5;
}

// The blocks that the frame inputs `vals` can switch on. A block is left out
// only when the shader's own test is certain to skip it: the glitch and smoke
// tests compare with thresholds, so their keys keep a margin below them.
function backgroundVariantKey(vals) {
  const type = vals.autoType;
  let key = 0;
  if (vals.d3Type > 0.49 && vals.d3Type < 1.51) key |= BG_BLOCK.D3_CUBE;
  if (vals.d3Type > 1.49) key |= BG_BLOCK.D3_TUNNEL | (vals.d3Stars !== 0 ? BG_BLOCK.D3_STARS : 0);
  for (const scene of BG_GEOMETRY_SCENES) if (nearScene(type, scene)) key |= BG_BLOCK.SCENE_GEOMETRY;
  if (nearScene(type, 0)) key |= BG_BLOCK.SCENE_ECHO;
  if (nearScene(type, 4)) key |= BG_BLOCK.SCENE_SCAN;
  if (vals.shockAmt > 0 || nearScene(type, 10)) key |= BG_BLOCK.SHOCK;
  if (Math.abs(vals.glitchEnv * vals.glitchAmt) > 0.009 || nearScene(type, 11)) key |= BG_BLOCK.GLITCH;
  if (vals.smokeAmt > 0.0009) key |= BG_BLOCK.SMOKE;
  // Anything that is not a plain number keeps every block.
  for (const name of ["d3Type", "d3Stars", "autoType", "shockAmt", "glitchEnv", "glitchAmt", "smokeAmt"]) {
    if (!Number.isFinite(vals[name])) return BG_ALL_BLOCKS;
  }
  return key;
}

// The program and uniform table that draw a frame with inputs `vals`.
var BG_FULL_PASS = { program: null, u: null };
function backgroundPass(vals) {
  BG_FULL_PASS.program = prog;
  BG_FULL_PASS.u = u;
  if (backgroundVariantsOff) return BG_FULL_PASS;
  const key = backgroundVariantKey(vals);
  const variant = bgVariants.get(key);
  if (variant && variant.step === "ready") return variant;
  if (!variant) queueBackgroundVariant(key, true);
  return BG_FULL_PASS;
}

// Queues a variant; `urgent` puts it first (a frame is waiting for it).
function queueBackgroundVariant(key, urgent) {
  if (key === BG_ALL_BLOCKS || bgVariants.has(key)) return;
  bgVariants.set(key, { key: key, program: null, u: null, step: "queued", shader: null });
  if (urgent) bgVariantQueue.unshift(key);
  else bgVariantQueue.push(key);
}

// The keys the current controls can produce: the steady blocks of manual
// switches, with any subset of the kick-driven ones, and at most one
// autopilot scene's blocks (a scene preview can show any scene).
function reachableBackgroundKeys() {
  if (!isOn("bgFxOn")) return [0];
  const tunnelStars = num("d3Stars") !== 0 ? BG_BLOCK.D3_STARS : 0;
  let steady = 0;
  if (isOn("d3On")) steady |= keyOf("d3Mode") === "tunnel" ? BG_BLOCK.D3_TUNNEL | tunnelStars : BG_BLOCK.D3_CUBE;
  if (isOn("smokeOn")) steady |= BG_BLOCK.SMOKE;
  const kicked = [0];
  if (isOn("shockOn")) kicked.push(BG_BLOCK.SHOCK);
  if (isOn("glitchOn")) kicked.push(BG_BLOCK.GLITCH);
  if (kicked.length === 3) kicked.push(BG_BLOCK.SHOCK | BG_BLOCK.GLITCH);
  const scenes = [0, BG_BLOCK.SCENE_GEOMETRY, BG_BLOCK.SCENE_ECHO, BG_BLOCK.SCENE_SCAN, BG_BLOCK.SHOCK, BG_BLOCK.GLITCH];
  if (!(steady & BG_D3_BLOCKS)) scenes.push(BG_BLOCK.D3_CUBE, BG_BLOCK.D3_TUNNEL | tunnelStars);
  const keys = [];
  for (const scene of scenes) {
    for (const kick of kicked) {
      const key = steady | kick | scene;
      if (keys.indexOf(key) < 0) keys.push(key);
    }
  }
  return keys;
}

// Advances the variant at the head of the queue by one step. Called by the
// background pass once per frame, before it draws, with the shared WebGL
// state in place.
function advanceBackgroundVariants() {
  // Without parallel compiling a step can hold a frame for seconds on a
  // software renderer: never while a recording captures frames or a render
  // runs (the full program draws those frames meanwhile).
  if (backgroundVariantsOff || gl.isContextLost() || recording || rendering) return;
  if (--bgPlanCountdown <= 0) {
    bgPlanCountdown = BG_PLAN_FRAMES;
    for (const key of reachableBackgroundKeys()) queueBackgroundVariant(key, false);
  }
  while (bgVariantQueue.length) {
    const variant = bgVariants.get(bgVariantQueue[0]);
    if (variant.step !== "ready" && variant.step !== "failed") {
      stepBackgroundVariant(variant);
      if (variant.step !== "ready" && variant.step !== "failed") return;
    }
    bgVariantQueue.shift();
  }
}

function stepBackgroundVariant(variant) {
  if (variant.step === "queued") {
    if (!bgVariantVS) {
      bgVariantVS = shader(gl.VERTEX_SHADER, BG_VS);
      bgParallel = gl.getExtension("KHR_parallel_shader_compile");
    }
    variant.shader = gl.createShader(gl.FRAGMENT_SHADER);
    gl.shaderSource(variant.shader, backgroundFragmentText(variant.key));
    gl.compileShader(variant.shader);
    variant.program = gl.createProgram();
    gl.attachShader(variant.program, bgVariantVS);
    gl.attachShader(variant.program, variant.shader);
    gl.bindAttribLocation(variant.program, attr, "a");
    // Without the extension the link is the next frame's step.
    if (bgParallel) gl.linkProgram(variant.program);
    variant.step = bgParallel ? "linking" : "compiled";
  } else if (variant.step === "compiled") {
    gl.linkProgram(variant.program);
    variant.step = "linking";
  } else if (variant.step === "linking") {
    if (bgParallel && !gl.getProgramParameter(variant.program, bgParallel.COMPLETION_STATUS_KHR)) return;
    if (!gl.getProgramParameter(variant.program, gl.LINK_STATUS)) {
      // The full program stays in use for this key.
      console.error("Korvanel background variant " + variant.key, gl.getProgramInfoLog(variant.program) ||
        gl.getShaderInfoLog(variant.shader));
      gl.deleteProgram(variant.program);
      gl.deleteShader(variant.shader);
      variant.program = null;
      variant.step = "failed";
      return;
    }
    variant.u = backgroundUniforms(variant.program);
    gl.useProgram(variant.program);
    gl.uniform1i(variant.u.tex, 0);
    gl.uniform1i(variant.u.lattice, LATTICE_UNIT);
    gl.useProgram(prog);
    variant.step = "linked";
  } else if (variant.step === "linked") {
    // One pixel drawn with the variant: the driver finishes its code for the
    // current state now, not in the first frame that needs it. The pass
    // draws over this pixel right after.
    gl.useProgram(variant.program);
    gl.viewport(0, 0, 1, 1);
    gl.drawArrays(gl.TRIANGLES, 0, 6);
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.useProgram(prog);
    variant.step = "ready";
  }
}
