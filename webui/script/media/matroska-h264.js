// H.264 pictures of a WebM or Matroska file, moved into MP4 fragments.
// Browsers record H.264 into WebM and Matroska (MediaRecorder's
// "video/webm;codecs=h264" and "video/x-matroska;codecs=avc1"), and tools
// write it into Matroska. The web view's MediaSource refuses H.264 in WebM
// ("Failed to push buffer") and takes no Matroska at all, but it takes
// H.264 in MP4 fragments: the pictures are read block by block as
// webm-video-track.js reads them and go out as an init segment made here
// and `moof`+`mdat` fragments (mp4Fragment). Sound is left out, as in every
// stream the page feeds.
//
// H.264 comes two ways in these files: the Matroska way, with an
// AVCDecoderConfigurationRecord in CodecPrivate and NAL units with length
// prefixes in the blocks, and the way browsers record it, NAL units after
// start codes (Annex B) with the parameter sets in CodecPrivate written the
// same way, or only in the keyframes themselves. MP4 wants the record and
// length prefixes: the record is built from the parameter sets where the
// file has none, and frames with start codes get 4-byte lengths instead.
//
// Matroska blocks carry the times pictures are shown at; MP4 samples carry
// the times they are decoded at and how much later each is shown. In a
// recording (no B-frames) times rise in block order and each picture is
// decoded when it is shown. Where they do not rise, the pictures of each run
// from a keyframe to the next are decoded at that run's times sorted, in
// block order, and every picture is shown later by one constant amount,
// so that none is shown before it is decoded (the plan's `start` says where
// the first one lies). The start of the file tells how many pictures at the
// most come before one that is shown earlier; the stream holds back that
// many to sort, and no whole run.

// Where the NAL units of an H.264 frame lie in `frame`: [[start, end)],
// after start codes (`lengthSize` 0) or after length prefixes of
// `lengthSize` bytes. Null for a frame not written that way: a length past
// its end, bytes other than zeros before the first start code, no start
// code at all. Empty units are passed over, and so are the zeros that end a
// unit before a start code (they belong to none).
function avcUnits(frame, lengthSize) {
  const units = [];
  if (lengthSize) {
    for (let at = 0; at < frame.length;) {
      if (at + lengthSize > frame.length) return null;
      let length = 0;
      for (let i = 0; i < lengthSize; i++) length = length * 256 + frame[at + i];
      at += lengthSize;
      if (length > frame.length - at) return null;
      if (length) units.push([at, at + length]);
      at += length;
    }
    return units;
  }
  const unit = function (start, end) {
    while (end > start && frame[end - 1] === 0) end--;
    if (end > start) units.push([start, end]);
  };
  let start = -1;
  for (let at = 2; at < frame.length;) {
    const one = frame.indexOf(1, at);
    if (one < 0) break;
    if (frame[one - 1] !== 0 || frame[one - 2] !== 0) {
      at = one + 1;
      continue;
    }
    if (start < 0) {
      for (let i = 0; i < one - 2; i++) if (frame[i]) return null;
    } else {
      unit(start, one - 2);
    }
    start = one + 1;
    at = start + 2;
  }
  if (start < 0) return null;
  unit(start, frame.length);
  return units;
}

// The frame's units, each after a 4-byte length, as MP4 samples hold them.
function avcLengthPrefixed(frame, units) {
  let size = 0;
  for (const unit of units) size += 4 + unit[1] - unit[0];
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const unit of units) {
    view.setUint32(at, unit[1] - unit[0]);
    out.set(frame.subarray(unit[0], unit[1]), at + 4);
    at += 4 + unit[1] - unit[0];
  }
  return out;
}

// Copies of the sequence (type 7) and picture (type 8) parameter sets
// among `units` of `frame` into `sets` ({ sps, pps }), each set once.
function avcTakeSets(frame, units, sets) {
  for (const unit of units) {
    const type = frame[unit[0]] & 0x1f;
    const list = type === 7 ? sets.sps : type === 8 ? sets.pps : null;
    if (!list) continue;
    const set = frame.slice(unit[0], unit[1]);
    if (!list.some(function (known) { return known.length === set.length && known.every(function (b, i) { return b === set[i]; }); })) list.push(set);
  }
}

// The chroma format and bit depths a sequence parameter set gives, which
// the record of a High profile repeats: { chroma, luma, chromaDepth } (the
// depths less 8). Read past the set's emulation prevention bytes.
function avcSpsFormat(sps) {
  const profile = sps[1];
  if ([100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135].indexOf(profile) < 0) return { chroma: 1, luma: 0, chromaDepth: 0 };
  const rbsp = [];
  for (let i = 1, zeros = 0; i < sps.length && rbsp.length < 64; i++) {
    if (zeros >= 2 && sps[i] === 3) {
      zeros = 0;
      continue;
    }
    zeros = sps[i] === 0 ? zeros + 1 : 0;
    rbsp.push(sps[i]);
  }
  let bit = 24;   // past the profile, its constraints and the level
  const read = function () {
    if (bit >= rbsp.length * 8) throw webmFail("H.264 parameter sets");
    const value = (rbsp[bit >> 3] >> (7 - (bit & 7))) & 1;
    bit++;
    return value;
  };
  const number = function () {
    let zeros = 0;
    while (!read()) if (++zeros > 16) throw webmFail("H.264 parameter sets");
    let value = 0;
    for (let i = 0; i < zeros; i++) value = value * 2 + read();
    return 2 ** zeros - 1 + value;
  };
  number();   // the set's own number
  const chroma = number();
  if (chroma === 3) read();
  const format = { chroma: chroma, luma: number(), chromaDepth: number() };
  if (format.chroma > 3 || format.luma > 7 || format.chromaDepth > 7) throw webmFail("H.264 parameter sets");
  return format;
}

// An AVCDecoderConfigurationRecord of the parameter sets, for frames with
// `lengthSize`-byte length prefixes.
function avcRecord(sets, lengthSize) {
  const sps = sets.sps;
  const pps = sets.pps;
  if (!sps.length || sps.length > 31 || !pps.length || pps.length > 255 || sps[0].length < 4) throw webmFail("H.264 parameter sets");
  const parts = [[1, sps[0][1], sps[0][2], sps[0][3], 0xfc | (lengthSize - 1), 0xe0 | sps.length]];
  const put = function (set) {
    if (set.length > 0xffff) throw webmFail("H.264 parameter sets");
    parts.push([set.length >> 8, set.length & 0xff], set);
  };
  sps.forEach(put);
  parts.push([pps.length]);
  pps.forEach(put);
  if ([100, 110, 122, 144].indexOf(sps[0][1]) >= 0) {
    const format = avcSpsFormat(sps[0]);
    parts.push([0xfc | format.chroma, 0xf8 | format.luma, 0xf8 | format.chromaDepth, 0]);
  }
  return webmJoin(parts);
}

// What CodecPrivate says of a track's H.264: { record (an
// AVCDecoderConfigurationRecord to use as it is, null when one is built),
// lengthSize (the frames' length prefixes in bytes, 0 for start codes),
// sets ({ sps, pps }: the parameter sets known so far) }. Without a record
// the frames have start codes, as browsers record them.
function matroskaAvcConfig(codecPrivate) {
  const config = { record: null, lengthSize: 0, sets: { sps: [], pps: [] } };
  if (!codecPrivate || !codecPrivate.length) return config;
  if (codecPrivate[0] !== 1) {
    const units = avcUnits(codecPrivate, 0);
    if (!units) throw webmFail("H.264 configuration");
    avcTakeSets(codecPrivate, units, config.sets);
    return config;
  }
  const record = codecPrivate;
  if (record.length < 7) throw webmFail("H.264 configuration");
  config.lengthSize = (record[4] & 3) + 1;
  if (config.lengthSize === 3) throw webmFail("H.264 configuration");
  let at = 6;
  const sets = function (count, list) {
    for (let i = 0; i < count; i++) {
      if (at + 2 > record.length) throw webmFail("H.264 configuration");
      const length = record[at] * 256 + record[at + 1];
      at += 2;
      if (!length || length > record.length - at) throw webmFail("H.264 configuration");
      list.push(record.slice(at, at + length));
      at += length;
    }
  };
  sets(record[5] & 0x1f, config.sets.sps);
  if (at >= record.length) throw webmFail("H.264 configuration");
  sets(record[at++], config.sets.pps);
  // A record without its sets leaves them to the frames.
  if (config.sets.sps.length && config.sets.pps.length) config.record = record;
  return config;
}

// The MediaSource type of the MP4 stream: H.264 of the profile, its
// constraints and the level that bytes 1 to 3 of `record` give (a
// sequence parameter set holds them at the same place, after its header).
function matroskaAvcType(record) {
  const hex = function (v) { return v.toString(16).padStart(2, "0"); };
  return 'video/mp4; codecs="avc1.' + hex(record[1]) + hex(record[2]) + hex(record[3]) + '"';
}

// The type a track's CodecPrivate names, null when it names none (the
// parameter sets come with the first keyframe then).
function matroskaAvcPrivateType(codecPrivate) {
  try {
    const config = matroskaAvcConfig(codecPrivate);
    const sps = config.sets.sps[0];
    return config.record ? matroskaAvcType(config.record) : sps && sps.length >= 4 ? matroskaAvcType(sps) : null;
  } catch (error) {
    return null;
  }
}

// How the pictures' times become decode times and offsets, from `runs`
// (the presentation times of whole runs from a keyframe to the next, in
// block order): { depth (how many pictures at the most come before one that
// is shown earlier), shift (the one amount all are shown later by, so that
// none is shown before it is decoded) }.
function matroskaAvcTiming(runs) {
  let depth = 0;
  let shift = 0;
  for (const run of runs) {
    const order = run.map(function (time, i) { return i; }).sort(function (a, b) { return run[a] - run[b] || a - b; });
    order.forEach(function (block, place) {
      depth = Math.max(depth, block - place);
      shift = Math.max(shift, run[order[place]] - run[place]);
    });
  }
  return { depth: depth, shift: shift };
}

function matroskaAvcGcd(a, b) {
  while (b) [a, b] = [b, a % b];
  return a;
}

// The init segment: a movie of one H.264 track of `width` x `height`
// whose sample description holds `record`, of `timescale` units a second,
// with empty sample tables and durations of 0 ("not known": the stream is
// fed piece by piece), and its fragments' defaults.
function matroskaAvcInit(record, width, height, timescale) {
  const text = function (s) { return Array.from(s, function (c) { return c.charCodeAt(0); }); };
  const zeros = function (n) { return new Uint8Array(n); };
  const matrix = mp4Be32([0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000]);
  const ftyp = mp4Box("ftyp", text("isom"), mp4Be32([512]), text("isomiso6avc1mp41"));
  const mvhd = mp4Box("mvhd", mp4Be32([0, 0, 0, timescale, 0, 0x10000]), [1, 0, 0, 0], zeros(8), matrix, zeros(24), mp4Be32([2]));
  const tkhd = mp4Box("tkhd", mp4Be32([3, 0, 0, 1, 0, 0]), zeros(16), matrix, mp4Be32([width * 0x10000, height * 0x10000]));
  const mdhd = mp4Box("mdhd", mp4Be32([0, 0, 0, timescale, 0]), [0x55, 0xc4, 0, 0]);
  const hdlr = mp4Box("hdlr", mp4Be32([0, 0]), text("vide"), zeros(12), text("VideoHandler"), [0]);
  const avc1 = mp4Box("avc1", zeros(6), [0, 1], zeros(16), [width >> 8, width & 0xff, height >> 8, height & 0xff],
    mp4Be32([0x480000, 0x480000, 0]), [0, 1], zeros(32), [0, 0x18, 0xff, 0xff], mp4Box("avcC", record));
  const emptyTable = mp4Be32([0, 0]);
  const stbl = mp4Box("stbl", mp4Box("stsd", mp4Be32([0, 1]), avc1), mp4Box("stts", emptyTable), mp4Box("stsc", emptyTable),
    mp4Box("stsz", mp4Be32([0, 0, 0])), mp4Box("stco", emptyTable));
  const dinf = mp4Box("dinf", mp4Box("dref", mp4Be32([0, 1]), mp4Box("url ", mp4Be32([1]))));
  const minf = mp4Box("minf", mp4Box("vmhd", mp4Be32([1, 0, 0])), dinf, stbl);
  const trak = mp4Box("trak", tkhd, mp4Box("mdia", mdhd, hdlr, minf));
  const mvex = mp4Box("mvex", mp4Box("trex", mp4Be32([0, 1, 1, 0, 0, 0])));
  return webmJoin([ftyp, mp4Box("moov", mvhd, trak, mvex)]);
}

// A media piece of `samples` ({ data, pts, dts, duration (timecode units),
// key }): its fragment, and the times it holds in seconds as the engine
// shows them (see matroskaAvcFeed for `avc`).
function matroskaAvcPiece(samples, sequence, avc) {
  const table = { duration: [], size: [], sync: [], cts: [] };
  const piece = { size: 0, start: Infinity, end: 0, decodeStart: (samples[0].dts - avc.origin) * avc.seconds, keys: [], keyStart: samples[0].key };
  for (const sample of samples) {
    table.duration.push(Math.min(0xffffffff, Math.round(sample.duration * avc.unit)));
    table.size.push(sample.data.length);
    table.sync.push(sample.key ? 1 : 0);
    table.cts.push((sample.pts - sample.dts) * avc.unit);
    const shown = (sample.dts - avc.origin + Math.max(0, sample.pts - sample.dts + avc.shift)) * avc.seconds;
    piece.start = Math.min(piece.start, shown);
    piece.end = Math.max(piece.end, shown + sample.duration * avc.seconds);
    if (sample.key) piece.keys.push(shown);
  }
  const final = samples[samples.length - 1];
  piece.decodeEnd = (final.dts + final.duration - avc.origin) * avc.seconds;
  piece.bytes = mp4Fragment(table, 0, samples.length, sequence, 1, (samples[0].dts - avc.origin) * avc.unit, avc.shift * avc.unit,
    function (s) { return samples[s].data; });
  piece.size = piece.bytes.length;
  return piece;
}

// The stream (see matroskaAvcFeed): the init segment, then fragments of
// the pictures from `avc.first` on, each about WEBM_PIECE_BYTES and starting
// anew at a keyframe once it holds WEBM_KEY_PIECE_BYTES, as the WebM
// stream's pieces do. A picture is decoded at the smallest time among the
// pictures of its run not yet given one, once `avc.depth` more have come
// (or its run has ended); decode times rise by at least one unit. Each
// picture lasts until the next is decoded; the last as long as its group
// says, else as the one before it, else as the track's DefaultDuration. A
// frame that cannot be read ends the stream there, as damage in a WebM
// stream does.
async function* matroskaAvcPieces(reader, layout, avc) {
  yield { init: true, bytes: avc.init };
  const held = [];      // pictures without a decode time, in block order
  const times = [];     // their presentation times, smallest first
  const made = [];      // pieces not handed over yet: { samples, size, closed }
  let open = null;
  let last = null;      // the last picture given a decode time
  let lastDuration = avc.defaultDuration;
  let sequence = 1;
  const decode = function () {
    const sample = held.shift();
    let dts = times.shift();
    if (last && dts <= last.dts) dts = last.dts + 1;
    sample.dts = dts;
    if (last) lastDuration = last.duration = dts - last.dts;
    last = sample;
  };
  const ready = function (piece) {
    return piece.closed && piece.samples[piece.samples.length - 1].duration !== null;
  };
  for await (const block of webmVideoBlocks(reader, layout, avc.first.cluster)) {
    if (block.element.start < avc.first.at) continue;
    const base = reader.win.base;
    const frame = reader.win.bytes.subarray(block.frame - base, block.frameEnd - base);
    const units = block.laced ? null : avcUnits(frame, avc.lengthSize);
    if (!units) break;
    if (block.key) while (held.length) decode();
    if (open && (open.size >= WEBM_PIECE_BYTES || (block.key && open.size >= WEBM_KEY_PIECE_BYTES))) {
      open.closed = true;
      open = null;
    }
    if (!open) {
      open = { samples: [], size: 0, closed: false };
      made.push(open);
    }
    const data = avc.lengthSize ? frame.slice() : avcLengthPrefixed(frame, units);
    const sample = { data: data, pts: block.time, key: block.key, dts: null, duration: null, given: block.duration };
    open.samples.push(sample);
    open.size += data.length;
    held.push(sample);
    let at = times.length;
    while (at > 0 && times[at - 1] > block.time) at--;
    times.splice(at, 0, block.time);
    while (held.length > avc.depth) decode();
    while (made.length && ready(made[0])) yield matroskaAvcPiece(made.shift().samples, sequence++, avc);
  }
  while (held.length) decode();
  if (last) last.duration = last.given !== null ? last.given : lastDuration;
  for (const piece of made) yield matroskaAvcPiece(piece.samples, sequence++, avc);
}

// The plan (see webmVideoFeed) for a file whose first video track is H.264,
// once webmLayout has read its head with `reader`: type 'video/mp4;
// codecs="avc1.…"', offset 0, start where the first keyframe is shown. The
// search for the stream's start (webmStreamStart) reads the parameter sets
// from the first keyframe where CodecPrivate has none, and the runs of
// pictures that tell the timing: at least one whole run past the first
// keyframe, where the file has one within WEBM_CHECK_BYTES of it. Sets
// `facts.type` once the parameter sets are known.
var matroskaAvcFeed = async function matroskaAvcFeed(file, reader, layout, facts) {
  const track = layout.video;
  const config = matroskaAvcConfig(track.codecPrivate);
  const privateType = matroskaAvcPrivateType(track.codecPrivate);
  if (facts && privateType) facts.type = privateType;
  if (!(track.width > 0 && track.width <= 0xffff && track.height > 0 && track.height <= 0xffff)) throw webmFail("picture size");
  const runs = [];
  let keyAt = 0;
  const look = function (block, r) {
    if (block.laced) throw webmFail("laced video block");
    if (!runs.length && !block.key) return false;
    const frame = r.win.bytes.subarray(block.frame - r.win.base, block.frameEnd - r.win.base);
    const units = avcUnits(frame, config.lengthSize);
    if (!units) throw webmFail("H.264 frame");
    if (!runs.length) {
      keyAt = block.element.start;
      if (!config.sets.sps.length || !config.sets.pps.length) avcTakeSets(frame, units, config.sets);
    }
    if (block.key) runs.push([]);
    runs[runs.length - 1].push(block.time);
    return runs.length < 2 && block.element.start - keyAt < WEBM_CHECK_BYTES;
  };
  const start = await webmStreamStart(reader, layout, look);
  if (!runs.length) throw webmFail("no keyframe");
  const record = config.record || avcRecord(config.sets, config.lengthSize || 4);
  const type = matroskaAvcType(record);
  if (facts) facts.type = type;
  // The last run the search saw is whole only where the pictures ended.
  const timing = matroskaAvcTiming(start.ended || runs.length < 2 ? runs : runs.slice(0, -1));
  const gcd = matroskaAvcGcd(1e9, layout.scale);
  const first = start.first;
  const avc = {
    init: matroskaAvcInit(record, track.width, track.height, 1e9 / gcd),
    first: first,
    lengthSize: config.lengthSize,
    depth: timing.depth,
    shift: timing.shift,
    // The first picture's decode time, where the stream's time begins.
    origin: Math.min.apply(null, runs[0].slice(0, timing.depth + 1)),
    unit: layout.scale / gcd,           // MP4 units a timecode unit
    seconds: layout.scale / 1e9,        // seconds a timecode unit
    defaultDuration: (track.defaultDuration || 40000000) / layout.scale
  };
  let checked = start.window;
  return {
    type: type,
    offset: 0,
    scale: 1e9 / gcd,
    start: (first.time - avc.origin + avc.shift) * avc.seconds,
    end: Infinity,
    turns: 0,
    // As the WebM stream: first from the window the search read, and every
    // time from the cluster that holds the first keyframe.
    pieces: function () {
      const from = checked;
      checked = null;
      return matroskaAvcPieces(webmReader(file, false, from), layout, avc);
    }
  };
};
