// Red/cyan 3D glasses: the picture split into a red image shifted left and a
// cyan image shifted right, always, on every kick or in short bursts (a
// 0.7 s swell every 5 s of page clock).

function anaStrength(A) {
  if (A.mode === 1) return Math.min(1, 1.25 * limitNum(A.kick, 0, 1));
  if (A.mode === 2) {
    const p = fxMod(limitNum(A.time, -1e9, 1e9), 5);
    return p < 0.7 ? Math.sin(Math.PI * p / 0.7) : 0;
  }
  return 1;
}

function applyAnaglyph(S) {
  const A = S.ana;
  if (!A || !A.on) return;
  const e = anaStrength(A);
  if (!(e >= 0.02)) return;
  const W = output.width;
  const H = output.height;
  const d = Math.max(1, 18 * limitNum(A.amount, 0, 1) * H / 720 * e);
  // The picture is opaque: multiplying a copy by a pure colour keeps only
  // that colour's channels.
  const copy = copyPicture(W, H);
  fltC = fxCanvas(fltC, W, H);
  const channel = fxContext(fltC, "copy");
  channel.drawImage(copy, 0, 0);
  channel.globalCompositeOperation = "multiply";
  channel.fillStyle = "#f00";
  channel.fillRect(0, 0, W, H);
  const cyan = fxContext(copy, "multiply");
  cyan.fillStyle = "#0ff";
  cyan.fillRect(0, 0, W, H);

  paint.setTransform(1, 0, 0, 1, 0, 0);
  paint.globalAlpha = 1;
  paint.globalCompositeOperation = "source-over";
  paint.fillStyle = "#000";
  paint.fillRect(0, 0, W, H);
  paint.globalCompositeOperation = "lighter";
  paint.drawImage(fltC, -d, 0);
  paint.drawImage(copy, d, 0);
  paint.globalCompositeOperation = "source-over";
}

// The glasses read the picture: it needs the
// picture in `output` while it is on.
addPictureCopyRule(function (S) {
  return Boolean(S.ana && S.ana.on);
});
