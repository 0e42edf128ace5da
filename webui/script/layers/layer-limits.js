// Bounds for values that reach a drawing layer from a frame state: a saved
// state, a preset or a replayed recording may carry any number, and a count
// or a size that sizes a loop must stay inside its control's range so that a
// crafted value cannot hang the page.

// `value` clamped to lo..hi; anything that is not a finite number gives lo.
function limitNum(value, lo, hi) {
  if (!Number.isFinite(value)) return lo;
  return value < lo ? lo : value > hi ? hi : value;
}
