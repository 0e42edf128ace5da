// Reading a chosen video in slices. A background video can be hundreds of
// megabytes; the rewriters read only what they need of it, a window at a
// time, so that the web process never holds the whole file. Each read of a
// slice waits some tens of milliseconds in the web view whatever its size,
// so a reader that goes through a file reads the next window while it works
// on this one.

// The bytes [start, end) of `file` (an end past the file stops at its end).
// `file` is a Blob, or a file the page reads from elsewhere: an object
// with `size` and `read(start, end)` (a native slot, restore.js).
var readSlice = async function readSlice(file, start, end) {
  const to = Math.min(end, file.size);
  const bytes = typeof file.read === "function" ? await file.read(start, to) :
    new Uint8Array(await file.slice(start, to).arrayBuffer());
  sliceBytesRead.set(file, fileBytesRead(file) + bytes.length);
  return bytes;
};

// How many bytes of each file have been read so far, for the status line
// of a large video that prepares.
var sliceBytesRead = new WeakMap();
function fileBytesRead(file) {
  return sliceBytesRead.get(file) || 0;
}

// Gives the memory of bytes the page has done with back at once, where the
// engine can (the engine collects it only when it sees fit otherwise, and a
// video passes hundreds of megabytes through the page). Every view of that
// memory is empty afterwards.
function releaseBytes(bytes) {
  const buffer = bytes && bytes.buffer;
  if (buffer && typeof buffer.transfer === "function" && !buffer.detached) buffer.transfer(0);
}

// A window onto `file` that a reader moves on as it goes: after
// `load(at, length)` the bytes [at, at + length) that the file has are
// `bytes[i - base]`, with up to `windowBytes` read at once so that the next
// elements are there too. `has(at, length)` tells whether a load is needed;
// callers ask it first, since most of their reads fall inside the window.
// With `ahead`, the next window is read meanwhile, from `ahead` bytes
// before this one's end (where a reader that goes on from element to
// element loads next: the element that does not fit), so that it serves
// as it is. A window that is left is released: readers copy what they keep.
// A window can start with the bytes another one has read (`from`: { base,
// bytes }), which it then owns.
function fileWindow(file, windowBytes, ahead, from) {
  const w = { size: file.size, base: from ? from.base : 0, bytes: from ? from.bytes : new Uint8Array(0) };
  let next = null;   // { at, bytes (a promise) }: the window after this one
  w.has = function (at, length) {
    return at >= w.base && Math.min(at + length, w.size) <= w.base + w.bytes.length;
  };
  w.load = async function (at, length) {
    let bytes = null;
    let base = at;
    if (next && at >= next.at && Math.min(at + length, w.size) <= next.at + windowBytes) {
      bytes = await next.bytes;
      base = next.at;
      if (!bytes || bytes.length !== Math.min(windowBytes, w.size - base)) bytes = null;
    }
    if (next && !bytes) next.bytes.then(releaseBytes);
    next = null;
    if (!bytes) {
      bytes = await readSlice(file, at, at + Math.max(length, windowBytes));
      base = at;
    }
    releaseBytes(w.bytes);
    w.bytes = bytes;
    w.base = base;
    const after = base + bytes.length - ahead;
    if (ahead && base + bytes.length < w.size && after > base) {
      next = { at: after, bytes: readSlice(file, after, after + windowBytes).catch(function () { return null; }) };
    }
  };
  return w;
}
