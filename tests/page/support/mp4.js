// Reads MP4 boxes for the tests: a box list and a path into the tree.
"use strict";

// The boxes of an MP4 file between `start` and `end`.
function boxesIn(bytes, start, end) {
  const found = [];
  for (let at = start; at + 8 <= end;) {
    const size = bytes.readUInt32BE(at);
    found.push({ type: bytes.toString("latin1", at + 4, at + 8), start: at, body: at + 8, end: at + size });
    if (size < 8) break;
    at += size;
  }
  return found;
}

// The first box along a path of types, from the top of the file.
function boxAt(bytes, types) {
  let found = { body: 0, end: bytes.length };
  for (const type of types) {
    found = boxesIn(bytes, found.body, found.end).find(function (b) { return b.type === type; });
    if (!found) throw new Error("no " + types.join("/") + " box");
  }
  return found;
}

module.exports = { boxesIn, boxAt };
