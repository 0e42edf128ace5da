// The 3D scene layer, the first 2D layer over the picture: a procedural
// background, then the cube galaxy with its star streaks, the user's model
// or both, rendered on the scene's own WebGL context and drawn into the
// picture, then the model's laser fans and emitter marks. Everything comes
// from the frame's effect record (S.fx4) and the loaded model, so a rendered
// frame replays the live one. Switched off it does nothing at all.

// Scratch values of one frame, made once.
var s3Frame = {
  cA: [0, 0, 0],
  cB: [0, 0, 0],
  bgHue: 0,
  kb: 0,
  eye: [0, 0, 0],
  target: [0, 0, 0],
  up: [0, 1, 0],
  fwd: [0, 0, -1],
  fov: 0.95,
  flying: false,
  proj: new Float32Array(16),
  view: new Float32Array(16),
  vp: new Float32Array(16)
};

// Composite operation of each background blend: replace, mix, screen, add.
var S3_BG_BLENDS = ["source-over", "source-over", "screen", "lighter"];

function s3ss(x) {
  const t = x < 0 ? 0 : x > 1 ? 1 : x;
  return t * t * (3 - 2 * t);
}

// Clears the scene and puts back the state every step starts from, so a
// frame that failed half way leaves nothing behind.
function s3ResetGL(g, W, H) {
  g.viewport(0, 0, W, H);
  g.clearColor(0, 0, 0, 0);
  g.clearDepth(1);
  g.depthMask(true);
  g.disable(g.CULL_FACE);
  g.disable(g.DEPTH_TEST);
  g.disable(g.BLEND);
  g.clear(g.COLOR_BUFFER_BIT | g.DEPTH_BUFFER_BIT);
}

// Draws the scene canvas into the picture at once (the drawing buffer is
// read in the task that rendered it, so it need not be preserved).
function s3Composite(alpha, operation) {
  paint.setTransform(1, 0, 0, 1, 0, 0);
  if ("filter" in paint) paint.filter = "none";
  paint.globalAlpha = alpha;
  paint.globalCompositeOperation = operation;
  paint.drawImage(s3.cv, 0, 0);
  paint.globalAlpha = 1;
  paint.globalCompositeOperation = "source-over";
}

function s3Background(g, F, W, H) {
  const fr = s3Frame;
  const P = s3.P.bg;
  g.useProgram(P.prog);
  s3Attribs(g, 1);
  g.bindBuffer(g.ARRAY_BUFFER, s3.quad);
  g.vertexAttribPointer(0, 2, g.FLOAT, false, 0, 0);
  g.uniform3f(P.u.uA, fr.cA[0], fr.cA[1], fr.cA[2]);
  g.uniform3f(P.u.uB, fr.cB[0], fr.cB[1], fr.cB[2]);
  g.uniform4f(P.u.uP, F.s3T, F.kick * F.s3Beat, F.s3BgStyle, F.s3BgAmt);
  g.uniform1f(P.u.uAsp, W / H);
  g.drawArrays(g.TRIANGLES, 0, 6);
  g.flush();
  s3Composite(F.s3BgOp, S3_BG_BLENDS[F.s3BgBlend] || "source-over");
  g.clear(g.COLOR_BUFFER_BIT | g.DEPTH_BUFFER_BIT);
}

// The camera of this frame: flight along the path (cubes only), framing the
// model, or an orbit around the origin; fills eye, target, up, the field of
// view, the matrices and the viewing direction.
function s3Camera(F, W, H, mode, model) {
  const fr = s3Frame;
  const t = F.s3T;
  const kb = fr.kb;
  fr.flying = mode === 0 && F.s3Fly > 0.01;
  fr.target[0] = 0;
  fr.target[1] = 0;
  fr.target[2] = 0;
  fr.up[0] = 0;
  fr.up[1] = 1;
  fr.up[2] = 0;
  if (fr.flying) {
    // Kicks beyond the four most recent count in full; each of those four
    // eases its step in over 1.3 s.
    let adv = Math.max(0, F.kn - 4) * 0.38;
    if (F.kn > 0) adv += 0.38 * s3ss((F.now - F.k0) / 1.3);
    if (F.kn > 1) adv += 0.38 * s3ss((F.now - F.k1) / 1.3);
    if (F.kn > 2) adv += 0.38 * s3ss((F.now - F.k2) / 1.3);
    if (F.kn > 3) adv += 0.38 * s3ss((F.now - F.k3) / 1.3);
    const u = 3 + 0.1 * t * F.s3Fly + adv * F.s3Fly;
    s3CR(s3WP, u, fr.eye);
    s3CR(s3WP, u + 1, fr.target);
    const ro = 0.18 * Math.sin(0.23 * t) + 0.05 * Math.sin(0.7 * t);
    fr.up[0] = Math.sin(ro);
    fr.up[1] = Math.cos(ro);
    fr.fov = 0.95 + 0.05 * kb;
    s3.flightU = u;
  } else if (mode === 1 || (mode === 2 && model)) {
    fr.eye[0] = 0.18 * Math.sin(0.4 * t);
    fr.eye[1] = 0.08 * Math.sin(0.3 * t);
    fr.eye[2] = 3.6 - 0.25 * kb;
    fr.fov = 0.7;
  } else {
    const yaw = 0.12 * t + 0.4 * Math.sin(0.07 * t);
    const pitch = 0.28 * Math.sin(0.05 * t + 2) + 0.12;
    const r = 6.8 - 0.8 * kb;
    fr.eye[0] = r * Math.sin(yaw) * Math.cos(pitch);
    fr.eye[1] = r * Math.sin(pitch);
    fr.eye[2] = r * Math.cos(yaw) * Math.cos(pitch);
    fr.fov = 0.95;
  }
  m4persp(fr.fov, W / H, 0.1, 80, fr.proj);
  m4look(fr.eye, fr.target, fr.up, fr.view);
  m4mul(fr.proj, fr.view, fr.vp);
  m4Norm3(fr.target[0] - fr.eye[0], fr.target[1] - fr.eye[1], fr.target[2] - fr.eye[2], fr.fwd);
}

function scene3dDraw(S) {
  const F = S && S.fx4;
  if (!F || !F.s3On) return;
  if (!s3Init() || s3.lost) return;
  const g = s3.gl;
  // The loss event comes a task later than the loss itself.
  if (g.isContextLost()) return;
  const W = output.width;
  const H = output.height;
  if (!(W > 0 && H > 0)) return;
  const fr = s3Frame;
  if (s3.cv.width !== W) s3.cv.width = W;
  if (s3.cv.height !== H) s3.cv.height = H;
  fr.bgHue = F.s3BgHue + F.s3T * F.s3BgSpeed * 0.2;
  s3hsv(fr.bgHue, 0.85, 1, fr.cA);
  s3hsv(fr.bgHue + 0.12, 0.75, 1, fr.cB);
  fr.kb = F.kick * F.s3Beat;
  s3ResetGL(g, W, H);
  const mode = F.s3Mode;
  const model = s3.model;
  const showCubes = mode !== 1;
  const showModel = mode !== 0 && Boolean(model);
  if (F.s3BgStyle !== 3 && F.s3BgOp > 0.001) s3Background(g, F, W, H);
  s3Camera(F, W, H, mode, model);
  // Every colour in this context is premultiplied.
  g.enable(g.BLEND);
  g.blendFunc(g.ONE, g.ONE_MINUS_SRC_ALPHA);
  if (showCubes && F.s3Stars > 0.01) s3Stars(g, F);
  if (showModel) s3DrawModel(g, F, model, W, H);
  if (showCubes) s3Cubes(g, F, showModel);
  g.flush();
  s3Composite(1, "source-over");
  if (showModel) {
    s3ModelLasers(F, W, H);
    if (F.s3Mark) s3Marks(W, H);
  }
}

// The scene blends onto the picture (screen, lighter, alpha): it needs the
// picture in `output` while it is on.
addPictureCopyRule(function (S) {
  return Boolean(S.fx4 && S.fx4.s3On);
});
