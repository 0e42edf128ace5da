// Raindrops on the lens, part of the water effect: each drop grows, runs
// down in the second half of its life and fades out, and shows a shrunken,
// upside-down view of the picture around it with a dark rim, a highlight
// and a bright arc. Drawn after the glasses effect, so the drops are never
// split into red and cyan; they read the picture drawn so far (through a
// copy) and otherwise only the water clock `waT`.

var DR_TAU = 2 * Math.PI;

function dropOne(copy, x, y, r, al) {
  paint.save();
  paint.globalAlpha = al;
  paint.beginPath();
  paint.ellipse(x, y, 0.88 * r, r, 0, 0, DR_TAU);
  paint.clip();
  // Turned by half a turn about the drop's centre: (u, v) -> (2x - u, 2y - v).
  paint.setTransform(-1, 0, 0, -1, 2 * x, 2 * y);
  paint.drawImage(copy, x - 1.9 * r, y - 1.9 * r, 3.8 * r, 3.8 * r, x - r, y - r, 2 * r, 2 * r);
  paint.setTransform(1, 0, 0, 1, 0, 0);
  const rim = paint.createRadialGradient(x, y, 0.4 * r, x, y, r);
  rim.addColorStop(0, "rgba(0,0,0,0)");
  rim.addColorStop(1, "rgba(0,0,0,0.55)");
  paint.fillStyle = rim;
  paint.fillRect(x - r, y - r, 2 * r, 2 * r);
  paint.restore();

  paint.globalCompositeOperation = "lighter";
  paint.globalAlpha = al;
  paint.fillStyle = "rgba(255,255,255,0.55)";
  paint.beginPath();
  paint.ellipse(x - 0.34 * r, y - 0.38 * r, 0.2 * r, 0.12 * r, -0.6, 0, DR_TAU);
  paint.fill();
  paint.strokeStyle = "rgba(255,255,255,0.22)";
  paint.lineWidth = Math.max(1, 0.08 * r);
  paint.beginPath();
  paint.arc(x, y + 0.1 * r, 0.8 * r, 0.5, 2.4);
  paint.stroke();
  paint.strokeStyle = "rgba(255,255,255,0.1)";
  paint.lineWidth = 1;
  paint.beginPath();
  paint.ellipse(x, y, 0.88 * r, r, 0, 0, DR_TAU);
  paint.stroke();
  paint.globalCompositeOperation = "source-over";
}

function dropsDraw(S) {
  const F = S.fx4;
  if (!F || !F.waOn) return;
  const amount = fxRange(F.waDrops, 0, 1);
  if (amount < 0.01) return;
  const W = output.width;
  const H = output.height;
  if (!(W > 0 && H > 0)) return;
  const t = fxRange(F.waT, -1e9, 1e9);
  const copy = fxPictureCopy();
  paint.save();
  fxReset(paint);
  if ("filter" in paint) paint.filter = "none";
  const n = Math.round(36 * amount);
  for (let i = 0; i < n; i++) {
    const h1 = hash1(3.31 * i + 81);
    const h2 = hash1(5.17 * i + 82);
    const h3 = hash1(7.7 * i + 83);
    const life = 6 + 7 * h3;
    const u = fxMod(0.9 * t + h1 * life, life) / life;
    const r = H * (0.012 + 0.034 * h3 * h3 + 0.01 * h2) * Math.min(1, 5 * u) * (1 - 0.3 * Math.max(0, u - 0.85) / 0.15);
    if (!(r >= 1.5)) continue;
    const x = h1 * W;
    const y = h2 * H + (u > 0.5 ? 0.8 * H * h3 * (u - 0.5) * (u - 0.5) : 0);
    const al = Math.min(1, 6 * u) * Math.min(1, 6 * (1 - u));
    if (!(al > 0)) continue;
    dropOne(copy, x, y, r, al);
  }
  paint.restore();
}
