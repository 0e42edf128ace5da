// WebM files rewritten for a MediaSource with their first video track only.
// The web view's MediaSource refuses a WebM whose type names Opus sound
// (without GStreamer's "bad" plug-ins, which the user of a plug-in cannot be
// asked to install), and a stream may hold only the codecs its type names;
// backgrounds play muted, so the sound is simply left out. The
// rewritten stream is a WebM of its own: an EBML header, a Segment of
// unknown size (written piece by piece) holding the file's Info, a Tracks
// element with only the video track's entry, and Clusters holding each
// cluster's timecode and that track's blocks. H.264 pictures, which the web
// view's MediaSource takes in MP4 only, are read the same way and go on as
// MP4 fragments instead (matroska-h264.js).
//
// Every block goes out as a BlockGroup that says how long its picture
// lasts: the time to the track's next block. WebM blocks carry no duration,
// so a MediaSource guesses one, and a picture that comes later than twice
// the guess (a recorder that stalled for a moment, any variable frame rate)
// counts as a break in the stream, after which the engine drops every
// picture up to the next keyframe; a recording often has no other keyframe
// for many seconds. A keyframe keeps its place as one by having no
// ReferenceBlock; every other picture names the one before it.
//
// The file is read in windows as the stream is made (a video can be
// hundreds of megabytes), and the stream comes in pieces of about
// WEBM_PIECE_BYTES that say which times they hold, so that a MediaSource
// can be kept a window ahead of playback. The stream begins at the file's
// first keyframe wherever it lies (the engine drops every picture before
// one), and every time it is made (once for each loop) it is read from the
// cluster that holds that keyframe. Before anything is fed, the
// head of the file and its first clusters are checked; damage found later
// ends the stream there, as a cut file (a download that stopped) ends
// with the blocks before the cut. An element that runs past the end of a
// parent which ends inside the file comes from no cut and is refused, as
// are lengths and IDs no writer makes. Every size read from the file is
// checked against the file.

var WEBM_PIECE_BYTES = 1024 * 1024;   // a piece ends with the first block that takes it to this size
// A keyframe starts a new piece once the piece holds this much: pieces that
// start with a keyframe are where a stream can be fed again from.
var WEBM_KEY_PIECE_BYTES = 256 * 1024;
// The file is read in windows of this size, the next one read meanwhile
// from this much before the end of the one in use (a block or sound
// packet that does not fit is about that large at the most).
var WEBM_WINDOW_BYTES = 16 * 1024 * 1024;
var WEBM_WINDOW_AHEAD = 1024 * 1024;
// How much of the clusters is checked before anything is fed.
var WEBM_CHECK_BYTES = 4 * 1024 * 1024;
// Elements read whole (the header's, blocks): none that a writer makes
// comes near this.
var WEBM_MAX_ELEMENT_BYTES = 64 * 1024 * 1024;
// Elements read in one pass over the file at the most: a two-hour video
// with 60 pictures (in BlockGroups of four elements) and 50 sound packets a
// second has about two million, and a crafted file of tiny elements is
// refused after about half a second.
var WEBM_MAX_ELEMENTS = 4000000;

var WEBM_EBML = 0x1a45dfa3;
var WEBM_DOC_TYPE = 0x4282;
var WEBM_SEGMENT = 0x18538067;
var WEBM_INFO = 0x1549a966;
var WEBM_TIMECODE_SCALE = 0x2ad7b1;
var WEBM_TRACKS = 0x1654ae6b;
var WEBM_TRACK_ENTRY = 0xae;
var WEBM_TRACK_NUMBER = 0xd7;
var WEBM_TRACK_TYPE = 0x83;
var WEBM_CODEC_ID = 0x86;
var WEBM_CODEC_PRIVATE = 0x63a2;
var WEBM_VIDEO = 0xe0;
var WEBM_PIXEL_WIDTH = 0xb0;
var WEBM_PIXEL_HEIGHT = 0xba;
var WEBM_DEFAULT_DURATION = 0x23e383;
var WEBM_CONTENT_ENCODINGS = 0x6d80;
var WEBM_CLUSTER = 0x1f43b675;
var WEBM_TIMECODE = 0xe7;
var WEBM_SIMPLE_BLOCK = 0xa3;
var WEBM_BLOCK_GROUP = 0xa0;
var WEBM_BLOCK = 0xa1;
var WEBM_BLOCK_DURATION = 0x9b;
var WEBM_REFERENCE_BLOCK = 0xfb;
// What cannot be inside a cluster: the segment's own elements (SeekHead,
// Info, Tracks, Cluster, Cues, Chapters, Tags, Attachments) and the start of
// another file. A cluster of unknown size ends at the first of them.
var WEBM_NOT_IN_CLUSTER = [0x114d9b74, WEBM_INFO, WEBM_TRACKS, WEBM_CLUSTER, 0x1c53bb6b, 0x1043a770, 0x1254c367, 0x1941a469, WEBM_EBML, WEBM_SEGMENT];

function webmFail(what) {
  return new Error("WebM: " + what);
}

// A reader of `file` (a Blob) or of bytes in memory: { win, size, elements }.
// One that only checks the start of a file reads it in one window; one
// that makes the stream may start with what another has read (`from`).
function webmReader(source, check, from) {
  if (source instanceof Uint8Array) {
    return { win: { base: 0, bytes: source, has: function () { return true; } }, size: source.length, elements: 0 };
  }
  const win = check ? fileWindow(source, WEBM_CHECK_BYTES + 1024 * 1024, 0) : fileWindow(source, WEBM_WINDOW_BYTES, WEBM_WINDOW_AHEAD, from);
  return { win: win, size: source.size, elements: 0 };
}

// Makes [at, at + length) readable; a promise when the file must be read.
function webmNeed(reader, at, length) {
  return reader.win.has(at, length) ? null : reader.win.load(at, length);
}

// Makes the element readable whole, or fails with `what`.
function webmNeedWhole(reader, element, what) {
  if (!element || element.size < 0 || element.end > reader.size) throw webmFail(what);
  if (element.end - element.start > WEBM_MAX_ELEMENT_BYTES) throw webmFail(what + " too large");
  return webmNeed(reader, element.start, element.end - element.start);
}

// The length of an EBML variable-length number from its first byte: 1 for
// 0x80 to 0xff, 8 for 0x01, 9 (illegal) for 0.
function webmVintLength(first) {
  return Math.clz32(first) - 23;
}

// The element whose header starts at `at` (readable up to 12 bytes on):
// { id, start, body, size, end }, size -1 and end Infinity for an unknown
// size. Null when the file ends inside the header (a cut file).
function webmElement(reader, at) {
  const bytes = reader.win.bytes;
  const base = reader.win.base;
  const size = reader.size;
  if (++reader.elements > WEBM_MAX_ELEMENTS) throw webmFail("too many elements");
  if (at >= size) return null;
  const idLength = webmVintLength(bytes[at - base]);
  if (idLength > 4) throw webmFail("element ID");
  if (at + idLength >= size) return null;
  let id = 0;
  for (let i = 0; i < idLength; i++) id = id * 256 + bytes[at - base + i];
  // IDs whose value bits are all zeros or all ones are reserved.
  const marker = 2 ** (7 * idLength);
  if (id === marker || id === marker * 2 - 1) throw webmFail("element ID");
  const sizeAt = at + idLength;
  const sizeLength = webmVintLength(bytes[sizeAt - base]);
  if (sizeLength > 8) throw webmFail("element size");
  if (sizeAt + sizeLength > size) return null;
  let value = bytes[sizeAt - base] & (0xff >> sizeLength);
  let unknown = value === 0xff >> sizeLength;
  for (let i = 1; i < sizeLength; i++) {
    value = value * 256 + bytes[sizeAt - base + i];
    unknown = unknown && bytes[sizeAt - base + i] === 0xff;
  }
  if (!unknown && value > Number.MAX_SAFE_INTEGER) throw webmFail("element size");
  const body = sizeAt + sizeLength;
  return { id: id, start: at, body: body, size: unknown ? -1 : value, end: unknown ? Infinity : body + value };
}

// The element at `at`, reading the file first where needed.
async function webmElementAt(reader, at) {
  const wait = webmNeed(reader, at, 12);
  if (wait) await wait;
  return webmElement(reader, at);
}

// Whether the file was cut inside `element`: it runs past the end of the
// file while its parent (ending at `parentEnd`, Infinity for an unknown
// size) runs there too. Throws for an element of unknown size or one that
// runs past a parent which ends inside the file.
function webmCut(reader, element, parentEnd) {
  if (element.size < 0) throw webmFail("unknown size");
  if (element.end <= Math.min(parentEnd, reader.size)) return false;
  if (parentEnd <= reader.size) throw webmFail("element past its parent");
  return true;
}

// The children of `parent`, which is readable whole, one by one (a crafted
// list of millions is never held).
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

function webmUint(reader, element) {
  if (element.size > 8) throw webmFail("number");
  const bytes = reader.win.bytes;
  let value = 0;
  for (let at = element.body; at < element.end; at++) value = value * 256 + bytes[at - reader.win.base];
  if (value > Number.MAX_SAFE_INTEGER) throw webmFail("number");
  return value;
}

// A short text element; longer ones are never a name this reader knows.
function webmText(reader, element) {
  if (element.size > 32) return "";
  const at = element.body - reader.win.base;
  return String.fromCharCode.apply(null, reader.win.bytes.subarray(at, at + element.size)).replace(/\0+$/, "");
}

// A copy of a readable element's bytes.
function webmCopy(reader, element) {
  const at = element.start - reader.win.base;
  return reader.win.bytes.slice(at, at + element.end - element.start);
}

// The codecs this reader feeds, by their Matroska names: VP8 and VP9 go
// on as WebM, H.264 as MP4 fragments (matroska-h264.js).
var WEBM_FED_CODECS = { "V_VP8": "vp8", "V_VP9": "vp9", "V_MPEG4/ISO/AVC": "avc" };

// The first video track's entry: { entry (its bytes), number, name (its
// codec's), codec (as WEBM_FED_CODECS gives it, null for one not fed),
// encoded (it has ContentEncodings), codecPrivate (a copy, null without),
// width and height (PixelWidth and PixelHeight, 0 when not given),
// defaultDuration (nanoseconds, 0 when not given) }. Tracks is readable.
function webmFirstVideoTrack(reader, tracks) {
  for (const entry of webmChildren(reader, tracks)) {
    if (entry.id !== WEBM_TRACK_ENTRY) continue;
    const field = webmFields(reader, entry, [WEBM_TRACK_TYPE, WEBM_TRACK_NUMBER, WEBM_CODEC_ID, WEBM_CODEC_PRIVATE,
      WEBM_CONTENT_ENCODINGS, WEBM_DEFAULT_DURATION, WEBM_VIDEO]);
    const type = field[WEBM_TRACK_TYPE];
    if (!type || webmUint(reader, type) !== 1) continue;
    const number = field[WEBM_TRACK_NUMBER];
    if (!number || !webmUint(reader, number)) throw webmFail("track number");
    const name = field[WEBM_CODEC_ID] ? webmText(reader, field[WEBM_CODEC_ID]) : "";
    const video = field[WEBM_VIDEO] ? webmFields(reader, field[WEBM_VIDEO], [WEBM_PIXEL_WIDTH, WEBM_PIXEL_HEIGHT]) : {};
    const size = function (id) { return video[id] ? webmUint(reader, video[id]) : 0; };
    const codecPrivate = field[WEBM_CODEC_PRIVATE];
    return {
      entry: webmCopy(reader, entry), number: webmUint(reader, number), name: name, codec: WEBM_FED_CODECS[name] || null,
      encoded: Boolean(field[WEBM_CONTENT_ENCODINGS]),
      codecPrivate: codecPrivate ? reader.win.bytes.slice(codecPrivate.body - reader.win.base, codecPrivate.end - reader.win.base) : null,
      width: size(WEBM_PIXEL_WIDTH), height: size(WEBM_PIXEL_HEIGHT),
      defaultDuration: field[WEBM_DEFAULT_DURATION] ? webmUint(reader, field[WEBM_DEFAULT_DURATION]) : 0
    };
  }
  throw webmFail("no video track");
}

// An AV1 track's codec as a MediaSource type names it, "av01.P.LLT.DD"
// (profile, level, tier, bit depth), from the AV1CodecConfigurationRecord
// that CodecPrivate holds; without one, Main profile, level 2.0, 8 bits,
// which any engine that plays AV1 at all takes.
function webmAv1Codec(record) {
  if (!record || record.length < 4 || record[0] !== 0x81) return "av01.0.00M.08";
  const level = record[1] & 0x1f;
  const depth = record[2] & 0x40 ? (record[2] & 0x20 ? 12 : 10) : 8;
  return "av01." + (record[1] >> 5) + "." + String(level).padStart(2, "0") + (record[2] & 0x80 ? "H" : "M") + "." + String(depth).padStart(2, "0");
}

// What a web engine is asked about a track's codec (whether its
// MediaSource or its own player takes it): the WebM type with the codec,
// null for a codec that has no name there. H.264 is named by the MP4 type
// it is fed as, here when CodecPrivate holds its parameter sets, else once
// the first keyframe has given them (matroskaAvcFeed).
function webmCodecType(track) {
  if (track.name === "V_MPEG4/ISO/AVC") return matroskaAvcPrivateType(track.codecPrivate);
  const codec = { "V_VP8": "vp8", "V_VP9": "vp9", "V_THEORA": "theora" }[track.name] ||
    (track.name === "V_AV1" ? webmAv1Codec(track.codecPrivate) : null);
  return codec ? 'video/webm; codecs="' + codec + '"' : null;
}

// Where things are: { info (its bytes), scale (nanoseconds per timecode
// unit), video, clusters (the first cluster's start), segmentEnd (Infinity
// for an unknown size) }. Info and Tracks must come before the first
// cluster, as a MediaSource needs them first. `facts.videoTrack` is set once
// the file is known to have one, and `facts.type` once its codec is known,
// whether or not it can be fed.
async function webmLayout(reader, facts) {
  const header = await webmElementAt(reader, 0);
  const wait = webmNeedWhole(reader, header, "EBML header");
  if (wait) await wait;
  if (header.id !== WEBM_EBML) throw webmFail("EBML header");
  const docType = webmFields(reader, header, [WEBM_DOC_TYPE])[WEBM_DOC_TYPE];
  const kind = docType ? webmText(reader, docType) : "";
  if (kind !== "webm" && kind !== "matroska") throw webmFail("not a WebM file");
  let segment = null;
  for (let at = header.end; !segment;) {
    const element = await webmElementAt(reader, at);
    if (!element) throw webmFail("no segment");
    if (element.id === WEBM_SEGMENT) segment = element;
    else if (element.size < 0 || element.end > reader.size) throw webmFail("no segment");
    else at = element.end;
  }
  const found = {};
  let at = segment.body;
  for (;;) {
    const element = at < segment.end ? await webmElementAt(reader, at) : null;
    if (!element || element.id === WEBM_EBML || element.id === WEBM_SEGMENT) throw webmFail("no cluster");
    if (element.id === WEBM_CLUSTER) break;
    if (element.size < 0 || element.end > Math.min(segment.end, reader.size)) throw webmFail("element past its segment");
    if ((element.id === WEBM_INFO || element.id === WEBM_TRACKS) && !found[element.id]) {
      const whole = webmNeedWhole(reader, element, "element past its segment");
      if (whole) await whole;
      if (element.id === WEBM_INFO) {
        const scale = webmFields(reader, element, [WEBM_TIMECODE_SCALE])[WEBM_TIMECODE_SCALE];
        found[element.id] = { bytes: webmCopy(reader, element), scale: scale ? webmUint(reader, scale) : 1000000 };
        if (!(found[element.id].scale > 0)) throw webmFail("timecode scale");
      } else {
        const video = webmFirstVideoTrack(reader, element);
        if (facts) {
          facts.videoTrack = true;
          const type = webmCodecType(video);
          if (type) facts.type = type;
        }
        if (!video.codec) throw webmFail("video codec " + JSON.stringify(video.name));
        // Compressed or encrypted blocks would need their encoding undone.
        if (video.encoded) throw webmFail("encoded video track");
        found[element.id] = video;
      }
    }
    at = element.end;
  }
  if (!found[WEBM_INFO] || !found[WEBM_TRACKS]) throw webmFail("no Info or Tracks before the first cluster");
  return { info: found[WEBM_INFO].bytes, scale: found[WEBM_INFO].scale, video: found[WEBM_TRACKS], clusters: at, segmentEnd: segment.end };
}

// A video block's facts, from its readable element: its track, its time
// relative to the cluster, whether it is a keyframe, the duration its
// group gives (null without one), where its frame lies in the file
// ([frame, frameEnd)) and whether it is laced. The track is 0 for a group
// without a block; other facts are read only for `track`.
function webmBlockFacts(reader, element, track) {
  let block = element;
  let fields = null;
  if (element.id === WEBM_BLOCK_GROUP) {
    fields = webmFields(reader, element, [WEBM_BLOCK, WEBM_BLOCK_DURATION, WEBM_REFERENCE_BLOCK]);
    block = fields[WEBM_BLOCK];
    if (!block) return { track: 0 };
  }
  const bytes = reader.win.bytes;
  const at = block.body - reader.win.base;
  const length = block.size ? webmVintLength(bytes[at]) : 9;
  // The number, a 16-bit time and the flags.
  if (length > 8 || block.body + length + 3 > block.end) throw webmFail("block header");
  let number = bytes[at] & (0xff >> length);
  for (let i = 1; i < length; i++) number = number * 256 + bytes[at + i];
  if (number !== track) return { track: number };
  const relative = (bytes[at + length] << 24 >> 16) | bytes[at + length + 1];
  const key = fields ? !fields[WEBM_REFERENCE_BLOCK] : (bytes[at + length + 2] & 0x80) !== 0;
  const duration = fields && fields[WEBM_BLOCK_DURATION] ? webmUint(reader, fields[WEBM_BLOCK_DURATION]) : null;
  return {
    track: number, relative: relative, key: key, duration: duration, flagsAt: block.body + length + 2 - element.start,
    frame: block.body + length + 3, frameEnd: block.end, laced: (bytes[at + length + 2] & 0x06) !== 0
  };
}

// The video blocks from the cluster at `from` (the first cluster when not
// given) to the segment's end, in file order: { element (readable whole in
// the reader's window until the next block is asked for), group, cluster
// (its cluster's timecode), clusterAt (where its cluster starts), time
// (cluster timecode plus its own), key, duration, flagsAt (where the flags
// are, counted from the element's start), frame and frameEnd (where its
// frame lies in the file), laced }. Ends where a cut file ends and where
// another file follows.
async function* webmVideoBlocks(reader, layout, from) {
  const segmentEnd = layout.segmentEnd;
  let at = from === undefined ? layout.clusters : from;
  while (at < Math.min(segmentEnd, reader.size)) {
    const element = await webmElementAt(reader, at);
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
    while (child < Math.min(clusterEnd, reader.size)) {
      const inner = await webmElementAt(reader, child);
      if (!inner) return;
      if (WEBM_NOT_IN_CLUSTER.indexOf(inner.id) >= 0) {
        if (cluster.size >= 0) throw webmFail("element inside a cluster that cannot be there");
        break;
      }
      if (webmCut(reader, inner, clusterEnd)) return;
      if (inner.id === WEBM_TIMECODE) {
        if (inner.size > 8) throw webmFail("cluster timecode");
        const wait = webmNeed(reader, inner.start, inner.end - inner.start);
        if (wait) await wait;
        timecode = webmUint(reader, inner);
      } else if (inner.id === WEBM_SIMPLE_BLOCK || inner.id === WEBM_BLOCK_GROUP) {
        // Sound is passed over reading no more than its header.
        if (inner.id === WEBM_BLOCK_GROUP && inner.end - inner.start > WEBM_MAX_ELEMENT_BYTES) throw webmFail("block too large");
        const wait = webmNeed(reader, inner.start, inner.id === WEBM_SIMPLE_BLOCK ? inner.body - inner.start + 11 : inner.end - inner.start);
        if (wait) await wait;
        let facts = webmBlockFacts(reader, inner, layout.video.number);
        if (facts.track === layout.video.number) {
          if (timecode === null) throw webmFail("block before its cluster's timecode");
          const whole = webmNeedWhole(reader, inner, "block");
          if (whole) {
            await whole;
            facts = webmBlockFacts(reader, inner, layout.video.number);
          }
          yield {
            element: inner, group: inner.id === WEBM_BLOCK_GROUP, cluster: timecode, clusterAt: cluster.start, time: timecode + facts.relative,
            key: facts.key, duration: facts.duration, flagsAt: facts.flagsAt, frame: facts.frame, frameEnd: facts.frameEnd, laced: facts.laced
          };
        }
      }
      child = inner.end;
    }
    at = cluster.size < 0 ? child : cluster.end;
  }
}

// An element ID's bytes (1 to 4).
function webmId(id) {
  const out = [];
  for (let v = id; v > 0; v = Math.floor(v / 256)) out.unshift(v & 0xff);
  return out;
}

// A header of the element's ID and a size written in 8 bytes.
function webmHeader(id, size) {
  const idBytes = webmId(id);
  const out = new Uint8Array(idBytes.length + 8);
  const view = new DataView(out.buffer);
  out.set(idBytes, 0);
  view.setUint32(idBytes.length, 0x01000000 + Math.floor(size / 4294967296));
  view.setUint32(idBytes.length + 4, size >>> 0);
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
function webmStreamHead(layout) {
  const text = function (s) { return Array.from(s, function (c) { return c.charCodeAt(0); }); };
  const ebml = [0x42, 0x86, 0x81, 1, 0x42, 0xf7, 0x81, 1, 0x42, 0xf2, 0x81, 4, 0x42, 0xf3, 0x81, 8,
    0x42, 0x82, 0x84].concat(text("webm"), [0x42, 0x87, 0x81, 4, 0x42, 0x85, 0x81, 2]);
  const entry = layout.video.entry;
  return webmJoin([
    [0x1a, 0x45, 0xdf, 0xa3, 0x80 + ebml.length], ebml,
    [0x18, 0x53, 0x80, 0x67, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff],
    layout.info,
    webmHeader(WEBM_TRACKS, entry.length), entry
  ]);
}

// A piece of the stream being written: its bytes (grown as needed), and
// the times it holds in seconds: `start`, `end`, `keys` (its keyframes) and
// `keyStart` (it begins with one).
function webmPiece(capacity) {
  return { bytes: new Uint8Array(capacity), length: 0, start: Infinity, end: 0, keys: [], keyStart: false };
}

function webmRoom(piece, more) {
  if (piece.length + more <= piece.bytes.length) return;
  const grown = new Uint8Array(Math.max(piece.bytes.length * 2, piece.length + more));
  grown.set(piece.bytes.subarray(0, piece.length), 0);
  piece.bytes = grown;
}

// Writes an element header with its size in 8 bytes (patched later by
// webmSize when not yet known); returns where the size is.
function webmPutHeader(piece, id, size) {
  const idBytes = webmId(id);
  webmRoom(piece, idBytes.length + 8);
  piece.bytes.set(idBytes, piece.length);
  piece.length += idBytes.length + 8;
  webmSize(piece, piece.length - 8, size);
  return piece.length - 8;
}

function webmSize(piece, at, size) {
  const view = new DataView(piece.bytes.buffer);
  view.setUint32(at, 0x01000000 + Math.floor(size / 4294967296));
  view.setUint32(at + 4, size >>> 0);
}

// Writes a one-byte-ID element of a 4-byte number (signed as two's
// complement); returns where the number is.
function webmPutNumber(piece, id, value) {
  webmRoom(piece, 6);
  piece.bytes[piece.length] = id;
  piece.bytes[piece.length + 1] = 0x84;
  new DataView(piece.bytes.buffer).setUint32(piece.length + 2, value >>> 0);
  piece.length += 6;
  return piece.length - 4;
}

function webmPutBytes(piece, bytes) {
  webmRoom(piece, bytes.length);
  piece.bytes.set(bytes, piece.length);
  piece.length += bytes.length;
}

// The size of a block written as a BlockGroup (see webmPutBlock).
function webmTimedSize(reader, block) {
  const element = block.element;
  let size = 6;
  if (block.group) {
    for (const child of webmChildren(reader, element)) if (child.id !== WEBM_BLOCK_DURATION) size += child.end - child.start;
  } else {
    size += 9 + element.size + (block.key ? 0 : 6);
  }
  return size;
}

// Writes a block, readable in `reader`, as a BlockGroup: a SimpleBlock's
// bytes become its Block (the keyframe and discardable flags are the
// SimpleBlock's own), and a picture that is no keyframe names the one
// before it, `back` units earlier; a BlockGroup keeps everything but its
// own duration. Its BlockDuration comes last, written once the next block
// tells it (webmLasts): returns where it is.
function webmPutBlock(piece, reader, block, back) {
  const element = block.element;
  const base = reader.win.base;
  webmPutHeader(piece, WEBM_BLOCK_GROUP, webmTimedSize(reader, block));
  if (block.group) {
    for (const child of webmChildren(reader, element)) {
      if (child.id !== WEBM_BLOCK_DURATION) webmPutBytes(piece, reader.win.bytes.subarray(child.start - base, child.end - base));
    }
  } else {
    webmPutHeader(piece, WEBM_BLOCK, element.size);
    const flags = piece.length + block.flagsAt - (element.body - element.start);
    webmPutBytes(piece, reader.win.bytes.subarray(element.body - base, element.end - base));
    piece.bytes[flags] &= 0x0e;
    if (!block.key) webmPutNumber(piece, WEBM_REFERENCE_BLOCK, -Math.max(1, Math.min(back, 0x7fffffff)));
  }
  return webmPutNumber(piece, WEBM_BLOCK_DURATION, 0);
}

// Gives the block whose BlockDuration is at `at` its duration; one that is
// not known becomes a Void element of the same size, and the engine guesses.
function webmLasts(piece, at, duration) {
  if (duration === null || !(duration > 0) || duration > 0xffffffff) {
    piece.bytes[at - 2] = 0xec;
    new DataView(piece.bytes.buffer).setUint32(at, 0);
  } else {
    new DataView(piece.bytes.buffer).setUint32(at, Math.round(duration));
  }
}

// The stream in pieces: the head ({ init: true }), then clusters of the
// video blocks, each piece about WEBM_PIECE_BYTES (one block may take it
// past that), starting anew at a keyframe once it holds
// WEBM_KEY_PIECE_BYTES; a cluster that would not fit a piece goes on in a
// cluster with the same timecode. A piece says what it holds in seconds,
// counted from the time of the first picture fed, `first` ({ time in
// timecode units, at: where its block is in the file, cluster: where the
// cluster holding it starts }; the stream is read from that cluster on, and
// its blocks before `first` are left out). Each block's duration is the
// time to the next block, written when that one comes; the last keeps the
// duration its group gives, else that of the one before it.
async function* webmVideoPieces(reader, layout, first) {
  yield { init: true, bytes: webmStreamHead(layout) };
  const seconds = function (time) { return (time - first.time) * layout.scale / 1e9; };
  let piece = null;
  let cluster = null;        // { timecode, sizeAt, from } of the cluster being written
  let pending = null;        // the last block written: { time, durationAt, duration }
  let lastDuration = layout.video.defaultDuration ? layout.video.defaultDuration / layout.scale : null;
  const closeCluster = function () {
    if (!cluster) return;
    webmSize(piece, cluster.sizeAt, piece.length - cluster.from);
    cluster = null;
  };
  const takePiece = function () {
    closeCluster();
    const done = piece;
    piece = null;
    return {
      bytes: done.bytes.subarray(0, done.length), size: done.length, start: done.start, end: done.end, decodeStart: done.start, keys: done.keys,
      keyStart: done.keyStart
    };
  };
  for await (const block of webmVideoBlocks(reader, layout, first.cluster)) {
    if (block.element.start < first.at) continue;
    if (pending) {
      const duration = block.time > pending.time ? block.time - pending.time : null;
      if (duration !== null) lastDuration = duration;
      webmLasts(piece, pending.durationAt, duration);
      piece.end = Math.max(piece.end, seconds(pending.time + (duration || 0)));
    }
    if (piece && (piece.length >= WEBM_PIECE_BYTES || (block.key && piece.length >= WEBM_KEY_PIECE_BYTES))) yield takePiece();
    if (!piece) {
      piece = webmPiece(WEBM_PIECE_BYTES + 65536);
      piece.keyStart = block.key;
    }
    if (cluster && cluster.timecode !== block.cluster) closeCluster();
    if (!cluster) {
      const sizeAt = webmPutHeader(piece, WEBM_CLUSTER, 0);
      cluster = { timecode: block.cluster, sizeAt: sizeAt, from: sizeAt + 8 };
      if (block.cluster <= 0xffffffff) {
        webmPutNumber(piece, WEBM_TIMECODE, block.cluster);
      } else {
        webmPutHeader(piece, WEBM_TIMECODE, 8);
        webmRoom(piece, 8);
        const view = new DataView(piece.bytes.buffer);
        view.setUint32(piece.length, Math.floor(block.cluster / 4294967296));
        view.setUint32(piece.length + 4, block.cluster >>> 0);
        piece.length += 8;
      }
    }
    const durationAt = webmPutBlock(piece, reader, block, pending ? block.time - pending.time : 1);
    piece.start = Math.min(piece.start, seconds(block.time));
    piece.end = Math.max(piece.end, seconds(block.time));
    if (block.key) piece.keys.push(seconds(block.time));
    pending = { time: block.time, durationAt: durationAt, duration: block.duration };
  }
  if (pending) {
    const duration = pending.duration !== null ? pending.duration : lastDuration;
    webmLasts(piece, pending.durationAt, duration);
    piece.end = Math.max(piece.end, seconds(pending.time + (duration || 0)));
  }
  if (piece) yield takePiece();
}

// Where the stream begins: { first, window, ended }. `first` is the first
// keyframe's place ({ time, at, cluster, timecode }, see webmVideoPieces):
// the engine drops every picture before it, so the stream begins there
// however far into the file it lies; it is the first picture when the file
// marks none. Before that, the file is checked as far as WEBM_CHECK_BYTES
// past the first cluster (the stream's first pieces): damage there refuses
// the file, damage further on ends the search as it ends the stream.
// `look(block, reader)`, when given, sees each block on the way (readable
// in the reader's window) and says whether it wants to see more past the
// check and the keyframe. `window` is the reader's window when it holds the
// first picture's cluster ({ base, bytes }, for the stream to begin with),
// else null; `ended` says whether the walk reached the end of the
// pictures.
async function webmStreamStart(reader, layout, look) {
  let first = null;
  let key = null;
  let more = false;
  let past = false;
  let ended = true;
  const place = function (block) {
    return { time: block.time, at: block.element.start, cluster: block.clusterAt, timecode: block.cluster };
  };
  try {
    for await (const block of webmVideoBlocks(reader, layout)) {
      past = block.element.start - layout.clusters >= WEBM_CHECK_BYTES;
      if (past && key && !more) {
        ended = false;
        break;
      }
      first = first || place(block);
      if (block.key && !key) key = place(block);
      more = look ? look(block, reader) : false;
    }
  } catch (error) {
    if (!past) throw error;
  }
  if (!first) throw webmFail("no pictures");
  first = key || first;
  const win = reader.win;
  return { first: first, window: win.has(first.cluster, 12) ? { base: win.base, bytes: win.bytes } : null, ended: ended };
}

// The file's first video track as a plan for the MediaSource: { type,
// offset (the source buffer's timestamp offset, which puts the first
// picture at 0), start, end, turns, pieces() (the stream, read from the
// file as it is asked for) }. Throws ("WebM: …") for a file this reader
// refuses, before anything is fed; `facts.videoTrack` tells whether it has
// a picture track at all, `facts.type` the type that names its codec. H.264
// pictures go on as MP4 fragments (matroskaAvcFeed).
var webmVideoFeed = async function webmVideoFeed(file, facts) {
  const reader = webmReader(file, true);
  const layout = await webmLayout(reader, facts);
  if (layout.video.codec === "avc") return matroskaAvcFeed(file, reader, layout, facts);
  const start = await webmStreamStart(reader, layout, null);
  const first = start.first;
  let checked = start.window;
  return {
    type: 'video/webm; codecs="' + layout.video.codec + '"',
    offset: -first.time * layout.scale / 1e9,
    start: 0,
    end: Infinity,
    turns: 0,
    // The stream is first made from the window the search read, and every
    // time from the cluster that holds its first picture.
    pieces: function () {
      const from = checked;
      checked = null;
      return webmVideoPieces(webmReader(file, false, from), layout, first);
    }
  };
};
