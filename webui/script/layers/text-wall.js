// The text wall: the user's text repeated along every line of the picture,
// each line scrolling its own way and jumping a fifth of a cell on every
// kick, with colour fringes, lines that flash inverted on the kick and an
// optional big word in the middle. The texts come from their two controls
// when the layer draws (a rendered recording shows the text set at render
// time) and are only ever drawn as canvas text.

// Font stacks by `txFont`, weight 900: the faces named first where the
// machine has them, then the closest free faces a Debian system installs
// (Liberation Sans Narrow, Inter Black, Lato Black, Liberation Mono).
var TXF = [
  'Impact, Haettenschweiler, "Arial Narrow", "Liberation Sans Narrow", sans-serif',
  '"Arial Black", "Segoe UI Black", Inter, sans-serif',
  '"Segoe UI", Lato, system-ui, sans-serif',
  'Consolas, "Courier New", "Liberation Mono", "DejaVu Sans Mono", monospace'
];
var TX_BLENDS = ["source-over", "difference", "exclusion", "overlay"];
var TX_COLOURS = [[245, 245, 245], [10, 10, 10], null];   // white, black, custom (made by fxRGB)
var TX_TEXT_MAX = 80;
var TX_BIG_MAX = 40;
var TX_FRINGE_RED = "rgb(255,40,90)";
var TX_FRINGE_CYAN = "rgb(0,240,220)";
var TX_LIGHT = "rgb(245,245,245)";
var TX_DARK = "rgb(10,10,10)";

// What the layer keeps between frames, made again only when its inputs
// change: the texts as read, the repeated unit and the big word's lines,
// the fonts and the measured widths.
var txState = {
  rawText: null, text: "", unit: "",
  rawBig: null, lines: [],
  rowFont: "", rowFontIndex: -1, rowSize: -1,
  unitWidth: 0, unitFor: "", unitFont: "",
  bigFont: "", bigFontIndex: -1, bigWidth: 1, bigFor: null,
  fill: "", fillKey: -1
};

// The first `max` characters (whole code points) of a control's text, trimmed.
function txLimited(value, max) {
  const text = String(value);
  return (text.length > max ? Array.from(text).slice(0, max).join("") : text).trim();
}

// Reads both texts from their controls.
function txReadTexts() {
  const text = $("txtText");
  const big = $("txtBig");
  const rawText = text ? text.value : "";
  const rawBig = big ? big.value : "";
  if (rawText !== txState.rawText) {
    txState.rawText = rawText;
    txState.text = txLimited(rawText, TX_TEXT_MAX);
    txState.unit = txState.text + "   ";
  }
  if (rawBig !== txState.rawBig) {
    txState.rawBig = rawBig;
    txState.lines = txLimited(rawBig, TX_BIG_MAX).split("|")
      .map(function (line) { return line.trim(); })
      .filter(function (line) { return line !== ""; });
  }
}

function txColour(index, hue) {
  if (index === 0 || index === 1) return TX_COLOURS[index];
  return fxRGB(TX_COLOURS.length - 1, limitNum(hue, 0, 1), TX_COLOURS);
}

function txFillText(col) {
  const key = (Math.trunc(col[0]) << 16) | (Math.trunc(col[1]) << 8) | Math.trunc(col[2]);
  if (txState.fillKey !== key) {
    txState.fillKey = key;
    txState.fill = fxC(col, 1);
  }
  return txState.fill;
}

// The row font of this size and face, and the unit's width in it.
function txRowFont(ctx, index, size) {
  if (txState.rowFontIndex !== index || txState.rowSize !== size) {
    txState.rowFontIndex = index;
    txState.rowSize = size;
    txState.rowFont = "900 " + size + "px " + TXF[index];
  }
  ctx.font = txState.rowFont;
  if (txState.unitFont !== txState.rowFont || txState.unitFor !== txState.unit) {
    txState.unitFont = txState.rowFont;
    txState.unitFor = txState.unit;
    txState.unitWidth = ctx.measureText(txState.unit).width;
  }
  return txState.unitWidth;
}

// The big word's font at 100 px, and its widest line in it (at least 1).
function txBigFont(ctx, index) {
  if (txState.bigFontIndex !== index) {
    txState.bigFontIndex = index;
    txState.bigFont = "900 100px " + TXF[index];
    txState.bigFor = null;
  }
  ctx.font = txState.bigFont;
  if (txState.bigFor !== txState.lines) {
    txState.bigFor = txState.lines;
    let widest = 1;
    for (const line of txState.lines) widest = Math.max(widest, ctx.measureText(line).width);
    txState.bigWidth = widest;
  }
  return txState.bigWidth;
}

// One pass over every row: copies of the unit one cell (cw) apart across the
// picture, drawn scaled by sx about the left edge and shifted by `shift`
// pixels. `fill` colours each row; `flashFill`, when given, the rows that
// flash.
function txRowsPass(ctx, T, shift, fill, flashFill) {
  const unit = txState.unit;
  for (let j = 0; j < T.rows; j++) {
    const direction = T.dir === 1 ? -1 : T.dir === 2 ? 1 : T.dir === 3 ? (hash1(5.9 * j + 3) < 0.5 ? -1 : 1) : (j % 2 === 0 ? -1 : 1);
    const offset = direction * (0.05 * T.W * T.t * (0.6 + 0.8 * hash1(3.3 * j + 1)) +
      0.2 * T.stepN * T.cw * T.step * (0.7 + 0.6 * hash1(7.1 * j + 2)));
    // A growing offset moves the row in its direction.
    const start = fxMod(offset, T.cw) - T.cw;
    ctx.fillStyle = flashFill && T.flashing && hash1(4.4 * j + 3.1 * T.kn) < 0.44 * T.flash ? flashFill : fill;
    const y = (j + 0.5) * T.rh;
    for (let x = start; x < T.W; x += T.cw) ctx.fillText(unit, (x + shift) / T.sx, y);
  }
}

// The canvas the wall is drawn on, kept in main memory like the dust mass's.
var txLayer = null;

// The numbers a row pass needs, kept in one object.
var txFrame = { W: 0, rows: 0, rh: 0, t: 0, dir: 0, step: 0, stepN: 0, cw: 0, sx: 1, kn: 0, flashing: false, flash: 0 };

function textDraw(S) {
  const F = S.fx4;
  if (!F || !F.txOn) return;
  txReadTexts();
  const hasText = txState.text !== "";
  const hasBig = txState.lines.length > 0;
  if (!hasText && !hasBig) return;

  const W = output.width;
  const H = output.height;
  const k = H / 720;
  const fontIndex = F.txFont >= 0 && F.txFont < TXF.length ? Math.floor(F.txFont) : 0;
  const kb = limitNum(F.kick, 0, 1) * limitNum(F.txBeat, 0, 1);
  const col = txColour(F.txColor, F.txHue);
  const bright = col[0] + col[1] + col[2] > 380;
  const fill = txFillText(col);
  const opacity = limitNum(F.txOpacity, 0, 1);

  paint.setTransform(1, 0, 0, 1, 0, 0);
  const dim = limitNum(F.txDim, 0, 1);
  if (dim > 0.01) {
    paint.globalCompositeOperation = "source-over";
    paint.globalAlpha = dim * opacity;
    paint.fillStyle = bright ? "#000" : "#fff";
    paint.fillRect(0, 0, W, H);
    paint.globalAlpha = 1;
  }

  txLayer = fxCanvas(txLayer, W, H);
  const layer = txLayer;
  const ctx = fxContext(layer, "source-over", true);
  ctx.textBaseline = "middle";
  ctx.textAlign = "left";

  if (hasText) {
    const T = txFrame;
    T.W = W;
    T.rows = Math.round(limitNum(F.txRows, 3, 30));
    T.rh = H / T.rows;
    const unitWidth = txRowFont(ctx, fontIndex, 0.95 * T.rh * limitNum(F.txSize, 0.5, 1.4));
    T.sx = limitNum(F.txCond, 0.5, 1.6) * (1 + 0.03 * kb);
    T.cw = unitWidth * T.sx;
    if (T.cw >= 0.5) {
      const now = limitNum(F.now, -1e9, 1e9);
      const age = now - limitNum(F.k0, -1e9, 1e9);
      const eased = 1 - Math.pow(1 - Math.min(1, Math.max(0, age / 0.22)), 3);
      T.kn = Math.floor(limitNum(F.kn, 0, 1e9));
      T.stepN = T.kn - 1 + eased;
      T.t = limitNum(F.txT, -1e9, 1e9);
      T.dir = F.txDir;
      T.step = limitNum(F.txStep, 0, 2);
      T.flash = limitNum(F.txFlash, 0, 1);
      T.flashing = T.kn > 0 && age >= 0 && age < 0.4;
      ctx.setTransform(T.sx, 0, 0, 1, 0, 0);
      const split = limitNum(F.txSplit, 0, 1) * (1.5 + 9 * kb) * k;
      if (split > 0.3) {
        ctx.globalAlpha = 0.55;
        txRowsPass(ctx, T, split, TX_FRINGE_RED, null);
        txRowsPass(ctx, T, -split, TX_FRINGE_CYAN, null);
        ctx.globalAlpha = 1;
      }
      txRowsPass(ctx, T, 0, fill, bright ? TX_DARK : TX_LIGHT);
    }
  }

  const bigAmount = limitNum(F.txBigAmt, 0, 1);
  if (hasBig && bigAmount > 0.01) {
    const lines = txState.lines;
    const widest = txBigFont(ctx, fontIndex);
    const f2 = Math.min(0.9 * W / widest * 100, 0.92 * H / lines.length) * (1 + 0.05 * kb);
    const scale = f2 / 100;
    ctx.textAlign = "center";
    ctx.fillStyle = fill;
    ctx.globalAlpha = bigAmount;
    for (let i = 0; i < lines.length; i++) {
      ctx.setTransform(scale, 0, 0, scale, W / 2, H / 2 + (i - (lines.length - 1) / 2) * 0.95 * f2);
      ctx.fillText(lines[i], 0, 0);
    }
    ctx.globalAlpha = 1;
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  fxPut(layer, null, TX_BLENDS[F.txBlend] || TX_BLENDS[0], opacity, 0);
}

// The text blends with the picture (difference, exclusion, overlay): it needs the
// picture in `output` while it is on.
addPictureCopyRule(function (S) {
  return Boolean(S.fx4 && S.fx4.txOn);
});
