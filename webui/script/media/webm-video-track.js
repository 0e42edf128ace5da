// WebM files rewritten for a MediaSource with their first video track only.
// The web view's MediaSource refuses a WebM whose type names Opus sound
// (without GStreamer's "bad" plug-ins, which the user of a plug-in cannot be
// asked to install), and a stream may hold only the codecs its type names;
// backgrounds play muted, so the sound is simply left out. The
// rewritten stream is a WebM of its own: an EBML header, a Segment of
// unknown size (written piece by piece) holding the file's Info, a Tracks
// element with only the video track's entry, and Clusters holding each
// cluster's timecode and that track's blocks, copied as they are.
//
// Every WebM goes this way, a file of video alone too: one path for all,
// whichever tracks a file has, read by one reader that checks the whole file
// before any of it is fed; the cost is a copy of the picture data, one piece
// at a time. It also hands the MediaSource clusters of known size where the
// file has them of unknown size (as browsers record them), and leaves Cues,
// Tags and the like out.
//
// A cut file (a download that stopped) ends inside an element: the blocks
// before the cut are kept. An element that runs past the end of a parent
// which ends inside the file comes from no cut and is refused, as are
// lengths and IDs no writer makes. Every size read from the file is checked
// against the file.

var WEBM_PIECE_BYTES = 1024 * 1024;   // a piece ends with the first block that takes it to this size
// Elements read in one pass over the file at the most: a two-hour video
// with 60 pictures (in BlockGroups of four elements) and 50 sound packets a
// second has about two million, and a crafted file of tiny elements is
// refused after about half a second.
var WEBM_MAX_ELEMENTS = 4000000;

var WEBM_EBML = 0x1a45dfa3;
var WEBM_DOC_TYPE = 0x4282;
var WEBM_SEGMENT = 0x18538067;
var WEBM_INFO = 0x1549a966;
var WEBM_TRACKS = 0x1654ae6b;
var WEBM_TRACK_ENTRY = 0xae;
var WEBM_TRACK_NUMBER = 0xd7;
var WEBM_TRACK_TYPE = 0x83;
var WEBM_CODEC_ID = 0x86;
var WEBM_CONTENT_ENCODINGS = 0x6d80;
var WEBM_CLUSTER = 0x1f43b675;
var WEBM_TIMECODE = 0xe7;
var WEBM_SIMPLE_BLOCK = 0xa3;
var WEBM_BLOCK_GROUP = 0xa0;
var WEBM_BLOCK = 0xa1;
// What cannot be inside a cluster: the segment's own elements (SeekHead,
// Info, Tracks, Cluster, Cues, Chapters, Tags, Attachments) and the start of
// another file. A cluster of unknown size ends at the first of them.
var WEBM_NOT_IN_CLUSTER = [0x114d9b74, WEBM_INFO, WEBM_TRACKS, WEBM_CLUSTER, 0x1c53bb6b, 0x1043a770, 0x1254c367, 0x1941a469, WEBM_EBML, WEBM_SEGMENT];

function webmFail(what) {
  return new Error("WebM: " + what);
}

// The length of an EBML variable-length number from its first byte: 1 for
// 0x80 to 0xff, 8 for 0x01, 9 (illegal) for 0.
function webmVintLength(first) {
  return Math.clz32(first) - 23;
}

// The element whose header starts at `at`: { id, start, body, size, end },
// size -1 and end Infinity for an unknown size. Null when the file ends
// inside the header (a cut file). `reader` is { bytes, elements }.
function webmElement(reader, at) {
  const bytes = reader.bytes;
  if (++reader.elements > WEBM_MAX_ELEMENTS) throw webmFail("too many elements");
  if (at >= bytes.length) return null;
  const idLength = webmVintLength(bytes[at]);
  if (idLength > 4) throw webmFail("element ID");
  if (at + idLength >= bytes.length) return null;
  let id = 0;
  for (let i = 0; i < idLength; i++) id = id * 256 + bytes[at + i];
  // IDs whose value bits are all zeros or all ones are reserved.
  const marker = 2 ** (7 * idLength);
  if (id === marker || id === marker * 2 - 1) throw webmFail("element ID");
  const sizeAt = at + idLength;
  const sizeLength = webmVintLength(bytes[sizeAt]);
  if (sizeLength > 8) throw webmFail("element size");
  if (sizeAt + sizeLength > bytes.length) return null;
  let size = bytes[sizeAt] & (0xff >> sizeLength);
  let unknown = size === 0xff >> sizeLength;
  for (let i = 1; i < sizeLength; i++) {
    size = size * 256 + bytes[sizeAt + i];
    unknown = unknown && bytes[sizeAt + i] === 0xff;
  }
  if (!unknown && size > Number.MAX_SAFE_INTEGER) throw webmFail("element size");
  const body = sizeAt + sizeLength;
  return { id: id, start: at, body: body, size: unknown ? -1 : size, end: unknown ? Infinity : body + size };
}

// Whether the file was cut inside `element`: it runs past the end of the
// file while its parent (ending at `parentEnd`, Infinity for an unknown
// size) runs there too. Throws for an element of unknown size or one that
// runs past a parent which ends inside the file.
function webmCut(reader, element, parentEnd) {
  if (element.size < 0) throw webmFail("unknown size");
  const length = reader.bytes.length;
  if (element.end <= Math.min(parentEnd, length)) return false;
  if (parentEnd <= length) throw webmFail("element past its parent");
  return true;
}

// The children of `parent`, which lies whole in the file, one by one (a
// crafted list of millions is never held).
function* webmChildren(reader, parent) {
  for (let at = parent.body; at < parent.end;) {
    const child = webmElement(reader, at);
    if (!child || child.size < 0 || child.end > parent.end) throw webmFail("element past its parent");
    yield child;
    at = child.end;
  }
}

// The first child of each of `ids` in `parent`: { id: element }.
function webmFields(reader, parent, ids) {
  const found = {};
  for (const child of webmChildren(reader, parent)) {
    if (ids.indexOf(child.id) >= 0 && !found[child.id]) found[child.id] = child;
  }
  return found;
}

function webmWhole(reader, element, what) {
  if (!element || element.size < 0 || element.end > reader.bytes.length) throw webmFail(what);
  return element;
}

function webmUint(bytes, element) {
  if (element.size > 8) throw webmFail("number");
  let value = 0;
  for (let at = element.body; at < element.end; at++) value = value * 256 + bytes[at];
  if (value > Number.MAX_SAFE_INTEGER) throw webmFail("number");
  return value;
}

// A short text element; longer ones are never a name this reader knows.
function webmText(bytes, element) {
  return element.size > 32 ? "" : String.fromCharCode.apply(null, bytes.subarray(element.body, element.end)).replace(/\0+$/, "");
}

// The first video track's entry: { entry, number, codec }.
function webmFirstVideoTrack(reader, tracks) {
  for (const entry of webmChildren(reader, tracks)) {
    if (entry.id !== WEBM_TRACK_ENTRY) continue;
    const field = webmFields(reader, entry, [WEBM_TRACK_TYPE, WEBM_TRACK_NUMBER, WEBM_CODEC_ID, WEBM_CONTENT_ENCODINGS]);
    const type = field[WEBM_TRACK_TYPE];
    if (!type || webmUint(reader.bytes, type) !== 1) continue;
    const number = field[WEBM_TRACK_NUMBER];
    if (!number || !webmUint(reader.bytes, number)) throw webmFail("track number");
    const name = field[WEBM_CODEC_ID] ? webmText(reader.bytes, field[WEBM_CODEC_ID]) : "";
    const codec = name === "V_VP8" ? "vp8" : name === "V_VP9" ? "vp9" : null;
    if (!codec) throw webmFail("video codec " + JSON.stringify(name));
    // Compressed or encrypted blocks would need their encoding undone.
    if (field[WEBM_CONTENT_ENCODINGS]) throw webmFail("encoded video track");
    return { entry: entry, number: webmUint(reader.bytes, number), codec: codec };
  }
  throw webmFail("no video track");
}

// Where things are: { info, video, clusters (the first cluster's start),
// segmentEnd (Infinity for an unknown size) }. Info and Tracks must come
// before the first cluster, as a MediaSource needs them first.
function webmLayout(reader) {
  const bytes = reader.bytes;
  const header = webmWhole(reader, webmElement(reader, 0), "EBML header");
  if (header.id !== WEBM_EBML) throw webmFail("EBML header");
  const docType = webmFields(reader, header, [WEBM_DOC_TYPE])[WEBM_DOC_TYPE];
  const kind = docType ? webmText(bytes, docType) : "";
  if (kind !== "webm" && kind !== "matroska") throw webmFail("not a WebM file");
  let segment = null;
  for (let at = header.end; !segment;) {
    const element = webmElement(reader, at);
    if (!element) throw webmFail("no segment");
    if (element.id === WEBM_SEGMENT) segment = element;
    else at = webmWhole(reader, element, "no segment").end;
  }
  const found = {};
  let at = segment.body;
  for (;;) {
    const element = at < segment.end ? webmElement(reader, at) : null;
    if (!element || element.id === WEBM_EBML || element.id === WEBM_SEGMENT) throw webmFail("no cluster");
    if (element.id === WEBM_CLUSTER) break;
    if (element.size < 0 || element.end > Math.min(segment.end, bytes.length)) throw webmFail("element past its segment");
    if ((element.id === WEBM_INFO || element.id === WEBM_TRACKS) && !found[element.id]) found[element.id] = element;
    at = element.end;
  }
  if (!found[WEBM_INFO] || !found[WEBM_TRACKS]) throw webmFail("no Info or Tracks before the first cluster");
  return { info: found[WEBM_INFO], video: webmFirstVideoTrack(reader, found[WEBM_TRACKS]), clusters: at, segmentEnd: segment.end };
}

// The track number of a SimpleBlock or BlockGroup (0 for a group without
// a block): the variable-length number that starts the block.
function webmBlockTrack(reader, element) {
  const block = element.id === WEBM_BLOCK_GROUP ? webmFields(reader, element, [WEBM_BLOCK])[WEBM_BLOCK] : element;
  if (!block) return 0;
  const bytes = reader.bytes;
  const length = block.size ? webmVintLength(bytes[block.body]) : 9;
  // The number, a 16-bit time and the flags.
  if (length > 8 || block.body + length + 3 > block.end) throw webmFail("block header");
  let number = bytes[block.body] & (0xff >> length);
  for (let i = 1; i < length; i++) number = number * 256 + bytes[block.body + i];
  return number;
}

// The clusters from `layout.clusters` to the segment's end, in file order:
// yields { timecode } (a cluster's Timecode element) and { block } (a
// SimpleBlock or BlockGroup of the video track). Ends where a cut file ends
// and where another file follows.
function* webmVideoBlocks(reader, layout) {
  const bytes = reader.bytes;
  const segmentEnd = layout.segmentEnd;
  let at = layout.clusters;
  while (at < Math.min(segmentEnd, bytes.length)) {
    const element = webmElement(reader, at);
    if (!element || element.id === WEBM_EBML || element.id === WEBM_SEGMENT) return;
    if (element.id !== WEBM_CLUSTER) {
      if (webmCut(reader, element, segmentEnd)) return;
      at = element.end;
      continue;
    }
    const cluster = element;
    // A cluster the file was cut in still gives the blocks before the cut.
    if (cluster.size >= 0) webmCut(reader, cluster, segmentEnd);
    const clusterEnd = cluster.size < 0 ? segmentEnd : cluster.end;
    let timecode = null;
    let child = cluster.body;
    while (child < Math.min(clusterEnd, bytes.length)) {
      const inner = webmElement(reader, child);
      if (!inner) return;
      if (WEBM_NOT_IN_CLUSTER.indexOf(inner.id) >= 0) {
        if (cluster.size >= 0) throw webmFail("element inside a cluster that cannot be there");
        break;
      }
      if (webmCut(reader, inner, clusterEnd)) return;
      if (inner.id === WEBM_TIMECODE) {
        if (inner.size > 8) throw webmFail("cluster timecode");
        timecode = inner;
        yield { timecode: inner };
      } else if ((inner.id === WEBM_SIMPLE_BLOCK || inner.id === WEBM_BLOCK_GROUP) && webmBlockTrack(reader, inner) === layout.video.number) {
        if (!timecode) throw webmFail("block before its cluster's timecode");
        yield { block: inner };
      }
      child = inner.end;
    }
    at = cluster.size < 0 ? child : cluster.end;
  }
}

// A header of 4 ID bytes and a size written in 8 bytes.
function webmHeader(id, size) {
  const out = new Uint8Array(12);
  const view = new DataView(out.buffer);
  view.setUint32(0, id);
  view.setUint32(4, 0x01000000 + Math.floor(size / 4294967296));
  view.setUint32(8, size >>> 0);
  return out;
}

function webmJoin(parts) {
  let length = 0;
  for (const part of parts) length += part.length;
  const out = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// The start of the stream: an EBML header of WebM, the Segment (of unknown
// size), the file's Info and a Tracks element with the video entry alone.
function webmStreamHead(bytes, layout) {
  const text = function (s) { return Array.from(s, function (c) { return c.charCodeAt(0); }); };
  const ebml = [0x42, 0x86, 0x81, 1, 0x42, 0xf7, 0x81, 1, 0x42, 0xf2, 0x81, 4, 0x42, 0xf3, 0x81, 8,
    0x42, 0x82, 0x84].concat(text("webm"), [0x42, 0x87, 0x81, 4, 0x42, 0x85, 0x81, 2]);
  const entry = bytes.subarray(layout.video.entry.start, layout.video.entry.end);
  return webmJoin([
    [0x1a, 0x45, 0xdf, 0xa3, 0x80 + ebml.length], ebml,
    [0x18, 0x53, 0x80, 0x67, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff],
    bytes.subarray(layout.info.start, layout.info.end),
    webmHeader(WEBM_TRACKS, entry.length), entry
  ]);
}

// The stream in pieces: the head, then clusters of the video blocks, each
// piece about WEBM_PIECE_BYTES (one block may take it past that). A cluster
// that would not fit a piece goes on in a cluster with the same timecode:
// its blocks' times count from that timecode.
function* webmVideoPieces(reader, layout) {
  const bytes = reader.bytes;
  yield webmStreamHead(bytes, layout);
  let piece = [];
  let pieceBytes = 0;
  let timecode = null;
  let blocks = [];
  let clusterBytes = 0;
  const closeCluster = function () {
    if (!blocks.length) return;
    const stamp = bytes.subarray(timecode.start, timecode.end);
    piece.push(webmHeader(WEBM_CLUSTER, stamp.length + clusterBytes), stamp);
    for (const block of blocks) piece.push(block);
    pieceBytes += 12 + stamp.length + clusterBytes;
    blocks = [];
    clusterBytes = 0;
  };
  const takePiece = function () {
    const out = webmJoin(piece);
    piece = [];
    pieceBytes = 0;
    return out;
  };
  for (const item of webmVideoBlocks(reader, layout)) {
    if (item.timecode) {
      closeCluster();
      timecode = item.timecode;
    } else {
      blocks.push(bytes.subarray(item.block.start, item.block.end));
      clusterBytes += item.block.end - item.block.start;
    }
    if (pieceBytes + clusterBytes >= WEBM_PIECE_BYTES) {
      closeCluster();
      yield takePiece();
    }
  }
  closeCluster();
  if (pieceBytes) yield takePiece();
}

// The file's first video track as a plan for the MediaSource, { type,
// segments() }: the type, and the stream in pieces, made one at a time as
// they are asked for, so that only the file and one piece are held. The
// whole file is read once first: a file this reader refuses throws here
// ("WebM: …"), before anything is fed, and goes by its object URL.
function webmVideoFeed(bytes) {
  const layout = webmLayout({ bytes: bytes, elements: 0 });
  let pictures = false;
  for (const item of webmVideoBlocks({ bytes: bytes, elements: 0 }, layout)) pictures = pictures || Boolean(item.block);
  if (!pictures) throw webmFail("no pictures");
  return {
    type: 'video/webm; codecs="' + layout.video.codec + '"',
    segments: function () { return webmVideoPieces({ bytes: bytes, elements: 0 }, layout); }
  };
}
