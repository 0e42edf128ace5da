// Reading a chosen video in slices. A background video can be hundreds of
// megabytes; the rewriters read only what they need of it, a window at a
// time, so that the web process never holds the whole file.

// The bytes [start, end) of `file` (an end past the file stops at its end).
var readSlice = async function readSlice(file, start, end) {
  return new Uint8Array(await file.slice(start, Math.min(end, file.size)).arrayBuffer());
};

// A window onto `file` that a reader moves on as it goes: after
// `load(at, length)` the bytes [at, at + length) that the file has are
// `bytes[i - base]`, with up to `windowBytes` read at once so that the next
// elements are there too. `has(at, length)` tells whether a load is needed;
// callers ask it first, since most of their reads fall inside the window.
function fileWindow(file, windowBytes) {
  const w = { size: file.size, base: 0, bytes: new Uint8Array(0) };
  w.has = function (at, length) {
    return at >= w.base && Math.min(at + length, w.size) <= w.base + w.bytes.length;
  };
  w.load = async function (at, length) {
    w.bytes = await readSlice(file, at, at + Math.max(length, windowBytes));
    w.base = at;
  };
  return w;
}
