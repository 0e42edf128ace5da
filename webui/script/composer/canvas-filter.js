// Canvas filters for the 2D layers: `filterDraw(ctx, filter, source, ...)`
// draws a picture through a CSS filter chain (blur, brightness, contrast,
// saturate, sepia, hue-rotate, grayscale). Where the engine's 2D context has
// a working `filter` it is used; where it has none (WebKitGTK) the page
// filters the pixels itself with the same definitions: the colour functions
// as colour matrices on unpremultiplied colour, each clamped to 0..1, and
// blur as a Gaussian on premultiplied colour that spreads beyond the picture
// into transparency. The context's alpha, composite operation and transform
// apply to the filtered result as they would natively; the fallback filters
// in canvas pixels, so it matches the engine's for untransformed draws.

function canvasFilterWorks() {
  const probe = document.createElement("canvas");
  probe.width = 9;
  probe.height = 9;
  const ctx = probe.getContext("2d");
  if (!ctx || !("filter" in ctx)) return false;
  ctx.filter = "blur(2px)";
  if (ctx.filter !== "blur(2px)") return false;
  ctx.fillStyle = "#fff";
  ctx.fillRect(4, 4, 1, 1);
  // A context that accepts the text but ignores it leaves the neighbours empty.
  return ctx.getImageData(2, 4, 1, 1).data[3] > 0;
}

// Whether the engine's own filter is used; the tests switch it off to check
// the page's implementation against the engine's.
var canvasFilterNative = canvasFilterWorks();

// Colour matrices (3 x 3, row-major) of the colour functions for an amount.
var FILTER_MATRICES = {
  grayscale: function (amount) {
    const a = 1 - Math.min(1, amount);
    return [0.2126 + 0.7874 * a, 0.7152 - 0.7152 * a, 0.0722 - 0.0722 * a,
      0.2126 - 0.2126 * a, 0.7152 + 0.2848 * a, 0.0722 - 0.0722 * a,
      0.2126 - 0.2126 * a, 0.7152 - 0.7152 * a, 0.0722 + 0.9278 * a];
  },
  sepia: function (amount) {
    const a = 1 - Math.min(1, amount);
    return [0.393 + 0.607 * a, 0.769 - 0.769 * a, 0.189 - 0.189 * a,
      0.349 - 0.349 * a, 0.686 + 0.314 * a, 0.168 - 0.168 * a,
      0.272 - 0.272 * a, 0.534 - 0.534 * a, 0.131 + 0.869 * a];
  },
  saturate: function (s) {
    return [0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
      0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
      0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s];
  },
  "hue-rotate": function (angle) {
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    return [0.213 + 0.787 * c - 0.213 * s, 0.715 - 0.715 * c - 0.715 * s, 0.072 - 0.072 * c + 0.928 * s,
      0.213 - 0.213 * c + 0.143 * s, 0.715 + 0.285 * c + 0.140 * s, 0.072 - 0.072 * c - 0.283 * s,
      0.213 - 0.213 * c - 0.787 * s, 0.715 - 0.715 * c + 0.715 * s, 0.072 + 0.928 * c + 0.072 * s];
  }
};

var FILTER_DEFAULTS = { blur: 0, brightness: 1, contrast: 1, saturate: 1, sepia: 1, grayscale: 1, "hue-rotate": 0 };
var ANGLE_UNITS = { deg: Math.PI / 180, rad: 1, grad: Math.PI / 200, turn: 2 * Math.PI };

// Parses a filter text into steps { kind, value } (a blur's value is its
// standard deviation in pixels, an angle's in radians). Returns null for text
// the engine would refuse, which then draws unfiltered as the engine does.
function parseFilter(text) {
  const steps = [];
  const pattern = /\s*([a-z-]+)\(\s*([^)]*?)\s*\)\s*/gy;
  const source = String(text).trim();
  if (source === "" || source === "none") return steps;
  let match;
  let end = 0;
  while ((match = pattern.exec(source)) !== null) {
    const kind = match[1];
    const arg = match[2];
    end = pattern.lastIndex;
    if (!(kind in FILTER_DEFAULTS)) return null;
    let value = FILTER_DEFAULTS[kind];
    if (arg !== "") {
      const parts = /^([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)([a-z%]*)$/i.exec(arg);
      if (!parts) return null;
      const number = Number(parts[1]);
      const unit = parts[2].toLowerCase();
      if (kind === "blur") {
        if (unit !== "px" && !(unit === "" && number === 0)) return null;
        value = number;
      } else if (kind === "hue-rotate") {
        if (unit === "" && number !== 0) return null;
        if (unit !== "" && !(unit in ANGLE_UNITS)) return null;
        value = number * (ANGLE_UNITS[unit] || 0);
      } else {
        if (unit !== "" && unit !== "%") return null;
        value = unit === "%" ? number / 100 : number;
      }
      if (kind !== "hue-rotate" && value < 0) return null;
    }
    steps.push({ kind: kind, value: value });
  }
  return end === source.length ? steps : null;
}

// A filter text's plan, made once per text: its steps grouped into passes,
// a blur { blur: sigma } or a run of colour steps { affine, count, table }:
// each colour step as a 3 x 4 affine matrix (row-major, offset last), and
// for a run that treats the channels alike (brightness and contrast only)
// the run's result for each of the 256 levels. Null for text the engine
// would refuse.
var filterPlans = new Map();
function filterPlan(text) {
  let plan = filterPlans.get(text);
  if (plan === undefined) {
    if (filterPlans.size > 256) filterPlans.clear();
    const steps = parseFilter(text);
    plan = steps ? planFilter(steps) : null;
    filterPlans.set(text, plan);
  }
  return plan;
}

function colourAffine(step) {
  if (step.kind === "brightness") return [step.value, 0, 0, 0, 0, step.value, 0, 0, 0, 0, step.value, 0];
  if (step.kind === "contrast") {
    const offset = 0.5 - 0.5 * step.value;
    return [step.value, 0, 0, offset, 0, step.value, 0, offset, 0, 0, step.value, offset];
  }
  const m = FILTER_MATRICES[step.kind](step.value);
  return [m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0];
}

function planFilter(steps) {
  const plan = [];
  let run = [];
  const closeRun = function () {
    if (run.length === 0) return;
    const affine = new Float64Array(12 * run.length);
    run.forEach(function (step, k) { affine.set(colourAffine(step), 12 * k); });
    let table = null;
    if (run.every(function (step) { return step.kind === "brightness" || step.kind === "contrast"; })) {
      table = new Uint8Array(256);
      for (let v = 0; v < 256; v++) {
        let x = v / 255;
        for (let k = 0; k < run.length; k++) {
          x = x * affine[12 * k] + affine[12 * k + 3];
          x = x < 0 ? 0 : x > 1 ? 1 : x;
        }
        table[v] = Math.round(x * 255);
      }
    }
    plan.push({ affine: affine, count: run.length, table: table });
    run = [];
  };
  for (const step of steps) {
    if (step.kind === "blur") {
      closeRun();
      plan.push({ blur: step.value });
    } else {
      run.push(step);
    }
  }
  closeRun();
  return plan;
}

// Applies a run of colour steps to unpremultiplied RGBA bytes in place, each
// step's result clamped to 0..1.
function filterColours(data, run) {
  const table = run.table;
  if (table) {
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] === 0) continue;
      data[i] = table[data[i]];
      data[i + 1] = table[data[i + 1]];
      data[i + 2] = table[data[i + 2]];
    }
    return;
  }
  const a = run.affine;
  const end = 12 * run.count;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] === 0) continue;
    let r = data[i] / 255;
    let g = data[i + 1] / 255;
    let b = data[i + 2] / 255;
    for (let k = 0; k < end; k += 12) {
      const nr = a[k] * r + a[k + 1] * g + a[k + 2] * b + a[k + 3];
      const ng = a[k + 4] * r + a[k + 5] * g + a[k + 6] * b + a[k + 7];
      const nb = a[k + 8] * r + a[k + 9] * g + a[k + 10] * b + a[k + 11];
      r = nr < 0 ? 0 : nr > 1 ? 1 : nr;
      g = ng < 0 ? 0 : ng > 1 ? 1 : ng;
      b = nb < 0 ? 0 : nb > 1 ? 1 : nb;
    }
    data[i] = Math.round(r * 255);
    data[i + 1] = Math.round(g * 255);
    data[i + 2] = Math.round(b * 255);
  }
}

// Box sizes of the three box blurs that approximate a Gaussian.
function boxSizes(sigma) {
  const ideal = Math.sqrt(12 * sigma * sigma / 3 + 1);
  let lower = Math.floor(ideal);
  if (lower % 2 === 0) lower--;
  const upper = lower + 2;
  const count = Math.round((12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4 * lower - 4));
  return [0, 1, 2].map(function (i) { return i < count ? lower : upper; });
}

// One box blur of odd size along rows (step 1) or columns (step width) of a
// premultiplied float image with 4 channels; outside the image is
// transparent. The four channels move together, one pixel at a time.
function boxPass(from, to, width, height, size, horizontal) {
  const radius = (size - 1) >> 1;
  const lines = horizontal ? height : width;
  const length = horizontal ? width : height;
  const stride = horizontal ? 4 : 4 * width;
  const scale = 1 / size;
  const first = Math.min(radius, length - 1);
  for (let line = 0; line < lines; line++) {
    const base = horizontal ? line * width * 4 : line * 4;
    let r = 0;
    let g = 0;
    let b = 0;
    let a = 0;
    for (let k = 0, at = base; k <= first; k++, at += stride) {
      r += from[at];
      g += from[at + 1];
      b += from[at + 2];
      a += from[at + 3];
    }
    let out = base;
    let enter = base + (radius + 1) * stride;
    let leave = base - radius * stride;
    for (let x = 0; x < length; x++, out += stride, enter += stride, leave += stride) {
      to[out] = r * scale;
      to[out + 1] = g * scale;
      to[out + 2] = b * scale;
      to[out + 3] = a * scale;
      if (x + radius + 1 < length) {
        r += from[enter];
        g += from[enter + 1];
        b += from[enter + 2];
        a += from[enter + 3];
      }
      if (x >= radius) {
        r -= from[leave];
        g -= from[leave + 1];
        b -= from[leave + 2];
        a -= from[leave + 3];
      }
    }
  }
}

// The blur's two float images, kept between calls and grown as needed: every
// pass writes each value of its target, so nothing left over shows.
var blurFrom = new Float32Array(0);
var blurTo = new Float32Array(0);

// Gaussian blur of RGBA bytes in place: an exact kernel for small standard
// deviations, three box blurs otherwise.
function blurPixels(image, sigma) {
  const width = image.width;
  const height = image.height;
  const data = image.data;
  if (blurFrom.length < data.length) {
    blurFrom = new Float32Array(data.length);
    blurTo = new Float32Array(data.length);
  }
  let a = blurFrom.subarray(0, data.length);
  let b = blurTo.subarray(0, data.length);
  for (let i = 0; i < data.length; i += 4) {
    const alpha = data[i + 3] / 255;
    a[i] = data[i] * alpha;
    a[i + 1] = data[i + 1] * alpha;
    a[i + 2] = data[i + 2] * alpha;
    a[i + 3] = data[i + 3];
  }
  if (sigma < 2) {
    const radius = Math.ceil(3 * sigma);
    const kernel = [];
    let total = 0;
    for (let k = -radius; k <= radius; k++) {
      const w = Math.exp(-k * k / (2 * sigma * sigma));
      kernel.push(w);
      total += w;
    }
    for (const horizontal of [true, false]) {
      const length = horizontal ? width : height;
      const lines = horizontal ? height : width;
      const stride = horizontal ? 4 : 4 * width;
      for (let line = 0; line < lines; line++) {
        const base = horizontal ? line * width * 4 : line * 4;
        for (let x = 0; x < length; x++) {
          for (let channel = 0; channel < 4; channel++) {
            let sum = 0;
            for (let k = -radius; k <= radius; k++) {
              const at = x + k;
              if (at >= 0 && at < length) sum += a[base + at * stride + channel] * kernel[k + radius];
            }
            b[base + x * stride + channel] = sum / total;
          }
        }
      }
      const swap = a;
      a = b;
      b = swap;
    }
  } else {
    for (const horizontal of [true, false]) {
      for (const size of boxSizes(sigma)) {
        boxPass(a, b, width, height, size, horizontal);
        const swap = a;
        a = b;
        b = swap;
      }
    }
  }
  for (let i = 0; i < data.length; i += 4) {
    const alpha = a[i + 3];
    data[i + 3] = Math.round(alpha);
    const unpremultiply = alpha > 0 ? 1 / (alpha / 255) : 0;
    data[i] = Math.round(Math.min(255, a[i] * unpremultiply));
    data[i + 1] = Math.round(Math.min(255, a[i + 1] * unpremultiply));
    data[i + 2] = Math.round(Math.min(255, a[i + 2] * unpremultiply));
  }
}

// Work canvases of the fallback, kept between calls (sized by `fltCv`).
var filterWork = null;
var filterSmall = null;

// Blurs the whole work canvas; wide blurs run on a reduced copy, which looks
// the same and costs a fraction.
function blurCanvas(work, sigma) {
  const ctx = work.getContext("2d", { willReadFrequently: true });
  const reduce = sigma >= 12 ? 4 : sigma >= 6 ? 2 : 1;
  if (reduce === 1) {
    const image = ctx.getImageData(0, 0, work.width, work.height);
    blurPixels(image, sigma);
    ctx.putImageData(image, 0, 0);
    return;
  }
  const width = Math.max(1, Math.ceil(work.width / reduce));
  const height = Math.max(1, Math.ceil(work.height / reduce));
  filterSmall = fltCv(filterSmall, width, height);
  const small = filterSmall.getContext("2d", { willReadFrequently: true });
  small.clearRect(0, 0, width, height);
  small.imageSmoothingEnabled = true;
  small.drawImage(work, 0, 0, width, height);
  const image = small.getImageData(0, 0, width, height);
  blurPixels(image, sigma / reduce);
  small.putImageData(image, 0, 0);
  ctx.clearRect(0, 0, work.width, work.height);
  ctx.imageSmoothingEnabled = true;
  ctx.drawImage(filterSmall, 0, 0, work.width, work.height);
}

// Draws `source` at (dx, dy) with size (dw, dh) (default: at 0, 0 in its own
// size) onto `ctx` through the filter text.
function filterDraw(ctx, filter, source, dx, dy, dw, dh) {
  const x = dx || 0;
  const y = dy || 0;
  const w = dw === undefined ? source.width : dw;
  const h = dh === undefined ? source.height : dh;
  if (canvasFilterNative) {
    const before = ctx.filter;
    ctx.filter = filter;
    ctx.drawImage(source, x, y, w, h);
    ctx.filter = before;
    return;
  }
  const plan = filterPlan(filter);
  if (!plan || plan.length === 0) {
    ctx.drawImage(source, x, y, w, h);
    return;
  }
  // A picture drawn enlarged (a half-size glow spread over the frame) is
  // filtered at its own size, its blur shrunk alike, and then enlarged: the
  // same look for a fraction of the pixels.
  const sx = source.width > 0 ? w / source.width : 1;
  const sy = source.height > 0 ? h / source.height : 1;
  const enlarge = sx > 1 && Math.abs(sx - sy) <= 0.02 * sx ? Math.min(sx, sy) : 1;
  const fw = w / enlarge;
  const fh = h / enlarge;
  // Room around the picture for the blur to spread into.
  let spread = 0;
  for (const pass of plan) if (pass.blur !== undefined) spread += pass.blur / enlarge;
  const pad = Math.ceil(3 * spread);
  const width = Math.max(1, Math.ceil(fw) + 2 * pad);
  const height = Math.max(1, Math.ceil(fh) + 2 * pad);
  filterWork = fltCv(filterWork, width, height);
  const work = filterWork.getContext("2d", { willReadFrequently: true });
  work.setTransform(1, 0, 0, 1, 0, 0);
  work.globalAlpha = 1;
  work.globalCompositeOperation = "source-over";
  work.clearRect(0, 0, width, height);
  work.drawImage(source, pad, pad, fw, fh);
  for (const pass of plan) {
    if (pass.blur !== undefined) {
      if (pass.blur > 0) blurCanvas(filterWork, pass.blur / enlarge);
      continue;
    }
    const image = work.getImageData(0, 0, width, height);
    filterColours(image.data, pass);
    work.putImageData(image, 0, 0);
  }
  if (enlarge === 1) ctx.drawImage(filterWork, x - pad, y - pad);
  else ctx.drawImage(filterWork, x - pad * enlarge, y - pad * enlarge, width * enlarge, height * enlarge);
}
