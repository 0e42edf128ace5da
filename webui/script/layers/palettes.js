// Colour helpers that several drawing layers share: the pure colour of a hue
// (the six sectors of the colour wheel) and the flame palettes, which the
// flame wall shader and the 2D fire both use. Colours are arrays.

// The pure colour of a hue (0 to 1, wrapping) as three channels 0 to 1, by
// the six sectors of the colour wheel; a hue of exactly 1 is sector 0 again,
// and a hue that is no finite number is taken as 0.
function hueColor(hue, into) {
  const h = 6 * (Number.isFinite(hue) ? hue : 0);
  const fl = Math.floor(h);
  const f = h - fl;
  const q = 1 - f;
  const v = into || [0, 0, 0];
  switch (((fl % 6) + 6) % 6) {
    case 0: v[0] = 1; v[1] = f; v[2] = 0; break;
    case 1: v[0] = q; v[1] = 1; v[2] = 0; break;
    case 2: v[0] = 0; v[1] = 1; v[2] = f; break;
    case 3: v[0] = 0; v[1] = q; v[2] = 1; break;
    case 4: v[0] = f; v[1] = 0; v[2] = 1; break;
    default: v[0] = 1; v[1] = 0; v[2] = q; break;
  }
  return v;
}

// The flame palettes (dark, middle, hot; channels 0 to 1) by `fiColor`:
// fire, blue, green, purple, and custom from `fiHue`. Shared by the flame
// wall shader and the 2D fire. A choice or hue outside its control's range
// (a replayed or crafted record) is taken as the nearest one it allows.
var FIRE_PALETTES = [
  [[0.55, 0.04, 0], [1, 0.42, 0.04], [1, 0.88, 0.5]],
  [[0, 0.06, 0.5], [0.1, 0.42, 1], [0.72, 0.92, 1]],
  [[0, 0.32, 0.05], [0.2, 1, 0.25], [0.85, 1, 0.7]],
  [[0.26, 0, 0.42], [0.72, 0.16, 1], [1, 0.8, 1]]
];
var fireCustom = { hue: NaN, cols: [[0, 0, 0], [0, 0, 0], [0, 0, 0]] };
function fireCols(F) {
  const choice = Math.round(F.fiColor);
  if (!(choice > 0)) return FIRE_PALETTES[0];
  if (choice < FIRE_PALETTES.length) return FIRE_PALETTES[choice];
  const hue = F.fiHue >= 0 ? Math.min(1, F.fiHue) : 0;
  if (fireCustom.hue !== hue) {
    const dark = fireCustom.cols[0];
    const middle = fireCustom.cols[1];
    const hot = fireCustom.cols[2];
    hueColor(hue, middle);
    for (let c = 0; c < 3; c++) {
      middle[c] = 0.2 + 0.8 * middle[c];
      dark[c] = 0.3 * middle[c];
      hot[c] = 0.35 * middle[c] + 0.65;
    }
    fireCustom.hue = hue;
  }
  return fireCustom.cols;
}
