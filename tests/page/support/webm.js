// Reads and writes WebM files for the tests. `readWebm` takes a file apart
// into its track entries and blocks (with their times); `writeWebm` puts such
// a description together again the ways real files come: several clusters,
// clusters and a segment of unknown size (as browsers record), Opus or Vorbis
// frames laced several to a block, pictures in BlockGroups (with or without
// a BlockDuration), pictures at other times than the clip's (a recorder that
// stalled, a variable frame rate), a SeekHead, Cues, Tags, Void and CRC-32
// elements, no duration. It notes where each picture block lies, so that a
// test can cut the file and know which pictures remain whole.
"use strict";

const ID = {
  EBML: 0x1a45dfa3, DOC_TYPE: 0x4282, SEGMENT: 0x18538067, SEEK_HEAD: 0x114d9b74, SEEK: 0x4dbb, SEEK_ID: 0x53ab, SEEK_POSITION: 0x53ac,
  INFO: 0x1549a966, TIMECODE_SCALE: 0x2ad7b1, DURATION: 0x4489, TRACKS: 0x1654ae6b, TRACK_ENTRY: 0xae, TRACK_NUMBER: 0xd7,
  TRACK_TYPE: 0x83, CODEC_ID: 0x86, CODEC_PRIVATE: 0x63a2, CLUSTER: 0x1f43b675, TIMECODE: 0xe7, SIMPLE_BLOCK: 0xa3, BLOCK_GROUP: 0xa0, BLOCK: 0xa1,
  REFERENCE_BLOCK: 0xfb, BLOCK_DURATION: 0x9b, CUES: 0x1c53bb6b, CUE_POINT: 0xbb, CUE_TIME: 0xb3, TAGS: 0x1254c367, TAG: 0x7373,
  VOID: 0xec, CRC32: 0xbf
};
const MASTERS = new Set([ID.SEGMENT, ID.TRACKS, ID.TRACK_ENTRY, ID.CLUSTER, ID.BLOCK_GROUP, ID.INFO]);
const UNKNOWN = -1;

// The element header at `at`: { id, body, end } (end = `limit` for an unknown size).
function header(bytes, at, limit) {
  const idLength = Math.clz32(bytes[at]) - 23;
  const id = bytes.readUIntBE(at, idLength);
  const sizeAt = at + idLength;
  const sizeLength = Math.clz32(bytes[sizeAt]) - 23;
  let size = bytes[sizeAt] & (0xff >> sizeLength);
  let unknown = size === 0xff >> sizeLength;
  for (let i = 1; i < sizeLength; i++) {
    size = size * 256 + bytes[sizeAt + i];
    unknown = unknown && bytes[sizeAt + i] === 0xff;
  }
  const body = sizeAt + sizeLength;
  return { id: id, start: at, body: body, end: unknown ? limit : body + size };
}

function children(bytes, parent) {
  const list = [];
  for (let at = parent.body; at < parent.end;) {
    const child = header(bytes, at, parent.end);
    list.push(child);
    at = child.end;
  }
  return list;
}

function uint(bytes, element) {
  return element.end > element.body ? bytes.readUIntBE(element.body, element.end - element.body) : 0;
}

// A whole file (clusters of known size) as { tracks, blocks, clusters }:
// tracks [{ number, type, codec, entry (its bytes) }]; blocks [{ track,
// time (ms), key, data, group, duration, reference }] in file order;
// clusters [{ timecode }]. `key` is the SimpleBlock's flag (null in a
// BlockGroup, where a keyframe is one without a ReferenceBlock); a block
// from a BlockGroup gives its BlockDuration (`duration`, null without one)
// and whether it has a ReferenceBlock (`reference`), a SimpleBlock null for
// both.
function readWebm(bytes) {
  const top = children(bytes, { body: 0, end: bytes.length });
  const segment = top.find(function (e) { return e.id === ID.SEGMENT; });
  const found = { tracks: [], blocks: [], clusters: [] };
  for (const element of children(bytes, segment)) {
    if (element.id === ID.TRACKS) {
      for (const entry of children(bytes, element)) {
        const fields = children(bytes, entry);
        const field = function (id) { return fields.find(function (f) { return f.id === id; }); };
        found.tracks.push({
          number: uint(bytes, field(ID.TRACK_NUMBER)), type: uint(bytes, field(ID.TRACK_TYPE)),
          codec: bytes.toString("latin1", field(ID.CODEC_ID).body, field(ID.CODEC_ID).end), entry: bytes.subarray(entry.start, entry.end)
        });
      }
    } else if (element.id === ID.CLUSTER) {
      let timecode = 0;
      for (const child of children(bytes, element)) {
        if (child.id === ID.TIMECODE) {
          timecode = uint(bytes, child);
          found.clusters.push({ timecode: timecode });
        }
        const group = child.id === ID.BLOCK_GROUP;
        const fields = group ? children(bytes, child) : [];
        const field = function (id) { return fields.find(function (e) { return e.id === id; }); };
        const block = group ? field(ID.BLOCK) : child.id === ID.SIMPLE_BLOCK ? child : null;
        if (!block) continue;
        const track = bytes[block.body] & 0x7f;
        const flags = bytes[block.body + 3];
        const duration = field(ID.BLOCK_DURATION);
        found.blocks.push({
          track: track, time: timecode + bytes.readInt16BE(block.body + 1), key: group ? null : Boolean(flags & 0x80),
          laced: Boolean(flags & 0x06), data: bytes.subarray(block.body + 4, block.end), group: group,
          duration: duration ? uint(bytes, duration) : null, reference: group ? Boolean(field(ID.REFERENCE_BLOCK)) : null
        });
      }
    }
  }
  return found;
}

// EBML numbers and elements.
function vint(value, length) {
  const out = Buffer.alloc(length);
  let v = value;
  for (let i = length - 1; i >= 0; i--) {
    out[i] = v % 256;
    v = Math.floor(v / 256);
  }
  out[0] |= 0x80 >> (length - 1);
  return out;
}

function sizeBytes(size, wide) {
  if (size === UNKNOWN) return Buffer.from([0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]);
  if (wide) return vint(size, 8);
  let length = 1;
  while (size >= 2 ** (7 * length) - 1) length++;
  return vint(size, length);
}

function idBytes(id) {
  const length = id > 0xffffff ? 4 : id > 0xffff ? 3 : id > 0xff ? 2 : 1;
  const out = Buffer.alloc(length);
  out.writeUIntBE(id, 0, length);
  return out;
}

// An element: `body` is a Buffer, or a list of Buffers; `unknownSize` writes
// the size as unknown, `wide` in eight bytes.
function ebmlElement(id, body, unknownSize, wide) {
  const content = Array.isArray(body) ? Buffer.concat(body) : body;
  return Buffer.concat([idBytes(id), sizeBytes(unknownSize ? UNKNOWN : content.length, wide), content]);
}

function uintElement(id, value) {
  let length = 1;
  while (value >= 2 ** (8 * length)) length++;
  const out = Buffer.alloc(length);
  out.writeUIntBE(value, 0, length);
  return ebmlElement(id, out);
}

function textElement(id, text) {
  return ebmlElement(id, Buffer.from(text, "latin1"));
}

// A track entry with its codec named anew.
function renamedEntry(entry, codec) {
  const parsed = header(entry, 0, entry.length);
  return ebmlElement(ID.TRACK_ENTRY, children(entry, parsed).map(function (field) {
    return field.id === ID.CODEC_ID ? textElement(ID.CODEC_ID, codec) : entry.subarray(field.start, field.end);
  }));
}

// Frames laced into one block the Xiph way: the count less one, each size
// but the last as a run of 255s and the rest, then the frames.
function xiphLaced(frames) {
  const sizes = [frames.length - 1];
  for (const frame of frames.slice(0, -1)) {
    let left = frame.length;
    for (; left >= 255; left -= 255) sizes.push(255);
    sizes.push(left);
  }
  return Buffer.concat([Buffer.from(sizes)].concat(frames));
}

function blockBody(track, relative, flags, data) {
  const head = Buffer.alloc(3);
  head.writeInt16BE(relative, 0);
  head[2] = flags;
  return Buffer.concat([vint(track, 1), head, data]);
}

// The blocks with each picture's time (ms) changed by `retime(time, index)`
// (index: the picture's among the pictures), in time order; blocks of one
// time keep their order.
function retimed(blocks, track, retime) {
  let index = 0;
  return blocks.map(function (block) {
    return block.track === track ? Object.assign({}, block, { time: retime(block.time, index++) }) : block;
  }).sort(function (a, b) { return a.time - b.time; });
}

// Writes `webm` ({ tracks, blocks } as readWebm gives) again. Options:
//   docType ("webm"), unknownSegment, unknownClusters, clusterMs (a new
//   cluster at the first block this many ms after the cluster's start;
//   Infinity: one cluster), groups (pictures in BlockGroups), groupDuration
//   (pictures in BlockGroups that each say they last this many ms), retime
//   (a picture's time from its time and index, see retimed), lace (sound
//   frames laced this many to a block), extras (SeekHead, Void, CRC-32,
//   Cues, Tags), duration (true: written in Info), codec (the picture
//   track's codec named anew), wide (every size the writer makes in eight
//   bytes, so that a test can change it in place), voids (this many empty
//   Void elements before the first cluster).
// Returns { bytes, pictures: [{ start, end, time }] } with every picture
// block's place in the file.
function writeWebm(webm, options) {
  const opts = Object.assign({ docType: "webm", clusterMs: 500, lace: 1, duration: true, voids: 0 }, options);
  const element = function (id, body, unknownSize) { return ebmlElement(id, body, unknownSize, opts.wide); };
  const video = webm.tracks.find(function (t) { return t.type === 1; });
  const blocks = opts.retime ? retimed(webm.blocks, video.number, opts.retime) : webm.blocks;
  const groups = opts.groups || opts.groupDuration !== undefined;
  const last = blocks[blocks.length - 1].time;
  const parts = [];
  let length = 0;
  const put = function (bytes) {
    parts.push(bytes);
    length += bytes.length;
  };
  put(element(ID.EBML, [uintElement(0x4286, 1), uintElement(0x42f7, 1), uintElement(0x42f2, 4), uintElement(0x42f3, 8),
    textElement(ID.DOC_TYPE, opts.docType), uintElement(0x4287, 4), uintElement(0x4285, 2)]));
  const crc = element(ID.CRC32, Buffer.alloc(4));
  const voidOf = function (n) { return element(ID.VOID, Buffer.alloc(n)); };
  const segmentParts = [];
  if (opts.extras) {
    segmentParts.push(element(ID.SEEK_HEAD, [element(ID.SEEK, [element(ID.SEEK_ID, idBytes(ID.INFO)), uintElement(ID.SEEK_POSITION, 0)])]));
    segmentParts.push(voidOf(40));
  }
  const duration = Buffer.alloc(8);
  duration.writeDoubleBE(last + 40);
  segmentParts.push(element(ID.INFO, [opts.extras ? crc : Buffer.alloc(0), uintElement(ID.TIMECODE_SCALE, 1000000),
    opts.duration ? element(ID.DURATION, duration) : Buffer.alloc(0), textElement(0x4d80, "korvanel tests")]));
  segmentParts.push(element(ID.TRACKS, webm.tracks.map(function (t) {
    return t === video && opts.codec ? renamedEntry(t.entry, opts.codec) : t.entry;
  })));
  for (let i = 0; i < opts.voids; i++) segmentParts.push(Buffer.from([ID.VOID, 0x80]));
  const segmentHead = Buffer.concat([idBytes(ID.SEGMENT), sizeBytes(UNKNOWN)]);
  // The segment's size is known only at the end: its parts are put after
  // its header and the header is written again then.
  put(segmentHead);
  const segmentStart = length;
  for (const p of segmentParts) put(p);
  const pictures = [];
  let index = 0;
  while (index < blocks.length) {
    const start = blocks[index].time;
    const items = [];
    if (opts.extras) items.push(crc);
    items.push(uintElement(ID.TIMECODE, start));
    while (index < blocks.length && blocks[index].time - start < opts.clusterMs) {
      const block = blocks[index];
      if (block.track === video.number) {
        const relative = block.time - start;
        const body = blockBody(block.track, relative, groups ? 0 : block.key ? 0x80 : 0, block.data);
        // A picture in a BlockGroup is a key picture unless it refers to another.
        const inGroup = [element(ID.BLOCK, body)];
        if (opts.groupDuration !== undefined) inGroup.push(uintElement(ID.BLOCK_DURATION, opts.groupDuration));
        if (!block.key) inGroup.push(element(ID.REFERENCE_BLOCK, Buffer.from([0xd8])));
        const bytes = groups ? element(ID.BLOCK_GROUP, inGroup) : element(ID.SIMPLE_BLOCK, body);
        pictures.push({ offset: items.reduce(function (n, b) { return n + b.length; }, 0), length: bytes.length, time: block.time });
        items.push(bytes);
        index++;
      } else {
        const frames = [];
        while (frames.length < opts.lace && index < blocks.length && blocks[index].track === block.track &&
          blocks[index].time - start < opts.clusterMs) frames.push(blocks[index++].data);
        items.push(element(ID.SIMPLE_BLOCK, blockBody(block.track, block.time - start, 0x80 | (frames.length > 1 ? 0x02 : 0),
          frames.length > 1 ? xiphLaced(frames) : frames[0])));
      }
    }
    const cluster = element(ID.CLUSTER, items, opts.unknownClusters);
    const bodyAt = length + cluster.length - items.reduce(function (n, b) { return n + b.length; }, 0);
    for (const p of pictures) {
      if (p.start === undefined) {
        p.start = bodyAt + p.offset;
        p.end = p.start + p.length;
      }
    }
    put(cluster);
    if (opts.extras) put(voidOf(3));
  }
  if (opts.extras) {
    put(element(ID.CUES, [element(ID.CUE_POINT, [uintElement(ID.CUE_TIME, 0)])]));
    put(element(ID.TAGS, [element(ID.TAG, [voidOf(1)])]));
  }
  if (!opts.unknownSegment) {
    // A size of eight bytes, like the unknown one, so that nothing moves.
    parts[1] = Buffer.concat([idBytes(ID.SEGMENT), vint(length - segmentStart, 8)]);
    if (parts[1].length !== segmentHead.length) throw new Error("segment header changed its length");
  }
  return { bytes: Buffer.concat(parts), pictures: pictures };
}

// `bytes` with the size of `el` (as header gives it) set to `size`, written
// in the length the size has in the file.
function withSize(bytes, el, size) {
  const sizeAt = el.start + (Math.clz32(bytes[el.start]) - 23);
  const length = el.body - sizeAt;
  if (size >= 2 ** (7 * length) - 1) throw new Error("a size of " + size + " does not fit in " + length + " bytes");
  const copy = Buffer.from(bytes);
  vint(size, length).copy(copy, sizeAt);
  return copy;
}

// `bytes` with the first track entry of `type` given the field `id` of
// `body` (in place of the one it has, or added), and the sizes of the entry,
// Tracks and a segment of known size grown with it. For files with nothing
// that points past Tracks (no SeekHead, no Cues), as recordings are.
function withTrackField(bytes, type, id, body) {
  const segment = children(bytes, { body: 0, end: bytes.length }).find(function (e) { return e.id === ID.SEGMENT; });
  const tracks = children(bytes, segment).find(function (e) { return e.id === ID.TRACKS; });
  const entry = children(bytes, tracks).find(function (e) {
    return uint(bytes, children(bytes, e).find(function (f) { return f.id === ID.TRACK_TYPE; })) === type;
  });
  const fields = children(bytes, entry).filter(function (f) { return f.id !== id; }).map(function (f) { return bytes.subarray(f.start, f.end); });
  const entries = children(bytes, tracks).map(function (e) {
    return e === entry ? ebmlElement(ID.TRACK_ENTRY, fields.concat([ebmlElement(id, body)])) : bytes.subarray(e.start, e.end);
  });
  const out = Buffer.concat([bytes.subarray(0, tracks.start), ebmlElement(ID.TRACKS, entries), bytes.subarray(tracks.end)]);
  const sizeAt = segment.start + 4;
  const sizeLength = Math.clz32(bytes[sizeAt]) - 23;
  const unknown = (bytes[sizeAt] & (0xff >> sizeLength)) === 0xff >> sizeLength && bytes.subarray(sizeAt + 1, segment.body).every(function (b) { return b === 0xff; });
  return unknown ? out : withSize(out, segment, segment.end - segment.body + out.length - bytes.length);
}

module.exports = { ID, readWebm, writeWebm, withSize, withTrackField, children };
