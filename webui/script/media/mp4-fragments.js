// MP4 and QuickTime files rewritten as the fragments a MediaSource takes:
// the first video track's init segment (its sample description, no sample
// tables) and media fragments of whole groups of pictures, each a `moof`
// describing its samples and an `mdat` holding their bytes, copied from the
// file. Sound and other tracks are left out (backgrounds play muted).
//
// The file is read in slices (a video can be hundreds of megabytes): the
// top-level box headers, the movie header, each `moof` of a fragmented
// file, and each fragment's samples when that fragment is fed. A track's
// samples are those of its sample table, then those of the fragments that
// follow (a file may hold its first group of pictures in the movie header
// and go on in fragments). A file cut inside its last top-level box (a
// download that stopped) gives the whole samples before the cut; where
// the cut took pictures that showed before some it left (B-frames), the
// picture before lasts through the hole, as a player of the file shows it.
//
// What the engine's own player applies from the movie header, the stream
// carries to the page instead: the edit list, as the times of its first
// and last picture (a trimmed file keeps the pictures from the keyframe
// before its first one, which the page never shows), and the track
// header's rotation, as quarter turns the page applies itself (the track
// header fed says no rotation, so that no engine turns it twice). Every
// size and offset read from the file is checked against the file.

var MP4_FRAGMENT_BYTES = 1024 * 1024;   // a fragment ends at the first picture it can start with past this size
var MP4_FRAGMENT_MAX_BYTES = 8 * 1024 * 1024;   // or at any picture past this size (a file with few keyframes)
// Limits that keep a small or crafted file from costing gigabytes or minutes:
// boxes side by side in one box, samples (one per 16 bytes of the file at
// the most: a picture is never that small), and the size of a header box
// read whole (a movie header or a `moof`; a two-hour film's is a few MB).
var MP4_MAX_BOXES = 100000;
var MP4_SAMPLE_BYTES = 16;
var MP4_MAX_HEADER_BYTES = 64 * 1024 * 1024;
// Top-level box headers are read through a window of this size; samples
// in reads of up to MP4_READ_BYTES (each read of a slice waits some tens
// of milliseconds in the web view, whatever its size).
var MP4_WINDOW_BYTES = 64 * 1024;
var MP4_READ_BYTES = 16 * 1024 * 1024;

function mp4Fail(what) {
  return new Error("MP4: " + what);
}

function mp4Type(bytes, at) {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

function mp4U32(bytes, at) {
  return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
}

function mp4U64(bytes, at) {
  return mp4U32(bytes, at) * 4294967296 + mp4U32(bytes, at + 4);
}

// The boxes between `start` and `end`: [{ type, start, body, end }].
function mp4Children(bytes, start, end) {
  const boxes = [];
  let at = start;
  while (at + 8 <= end) {
    let size = mp4U32(bytes, at);
    let body = at + 8;
    if (size === 1) {
      if (at + 16 > end) throw mp4Fail("box header");
      size = mp4U64(bytes, at + 8);
      body = at + 16;
    } else if (size === 0) {
      size = end - at;
    }
    if (size < body - at || at + size > end) throw mp4Fail("box size");
    if (boxes.length >= MP4_MAX_BOXES) throw mp4Fail("too many boxes");
    boxes.push({ type: mp4Type(bytes, at + 4), start: at, body: body, end: at + size });
    at += size;
  }
  return boxes;
}

function mp4Child(bytes, box, type) {
  return mp4Children(bytes, box.body, box.end).find(function (child) { return child.type === type; }) || null;
}

function mp4Path(bytes, box, types) {
  let found = box;
  for (const type of types) {
    found = found && mp4Child(bytes, found, type);
  }
  return found;
}

// A full box's entry count and where its entries start, checked to fit.
function mp4Entries(bytes, box, entrySize, headerExtra) {
  if (!box) return { count: 0, at: 0 };
  const countAt = box.body + 4 + (headerExtra || 0);
  if (countAt + 4 > box.end) throw mp4Fail(box.type);
  const count = mp4U32(bytes, countAt);
  if (countAt + 4 + count * entrySize > box.end) throw mp4Fail(box.type + " entries");
  return { count: count, at: countAt + 4 };
}

// Every sample of a track's sample table: offset, size, decode duration,
// composition offset and whether it starts a group of pictures. `file` is
// { size, cut }: in a cut file the table ends before the first sample that
// the file does not hold whole; in any other a sample outside it is an error.
function mp4Samples(bytes, stbl, file) {
  const sizes = mp4Child(bytes, stbl, "stsz");
  if (!sizes || sizes.body + 12 > sizes.end) throw mp4Fail("no sample sizes");
  const fixedSize = mp4U32(bytes, sizes.body + 4);
  const count = mp4U32(bytes, sizes.body + 8);
  if (count > file.size / MP4_SAMPLE_BYTES || (!file.cut && count * fixedSize > file.size) || (!fixedSize && sizes.body + 12 + count * 4 > sizes.end)) {
    throw mp4Fail("stsz entries");
  }
  const sample = {
    count: count,
    offset: new Float64Array(count),
    size: new Uint32Array(count),
    duration: new Uint32Array(count),
    cts: new Int32Array(count),
    sync: new Uint8Array(count)
  };
  for (let i = 0; i < count; i++) sample.size[i] = fixedSize || mp4U32(bytes, sizes.body + 12 + i * 4);

  const stts = mp4Entries(bytes, mp4Child(bytes, stbl, "stts"), 8);
  let n = 0;
  for (let e = 0; e < stts.count && n < count; e++) {
    const run = mp4U32(bytes, stts.at + e * 8);
    const delta = mp4U32(bytes, stts.at + e * 8 + 4);
    for (let k = 0; k < run && n < count; k++) sample.duration[n++] = delta;
  }
  if (n < count) throw mp4Fail("stts short");

  const cttsBox = mp4Child(bytes, stbl, "ctts");
  const ctts = mp4Entries(bytes, cttsBox, 8);
  n = 0;
  for (let e = 0; e < ctts.count && n < count; e++) {
    const run = mp4U32(bytes, ctts.at + e * 8);
    const offset = mp4U32(bytes, ctts.at + e * 8 + 4) | 0;
    for (let k = 0; k < run && n < count; k++) sample.cts[n++] = offset;
  }

  const stssBox = mp4Child(bytes, stbl, "stss");
  if (stssBox) {
    const stss = mp4Entries(bytes, stssBox, 4);
    for (let e = 0; e < stss.count; e++) {
      const index = mp4U32(bytes, stss.at + e * 4) - 1;
      if (index >= 0 && index < count) sample.sync[index] = 1;
    }
  } else {
    sample.sync.fill(1);
  }

  const co64 = mp4Child(bytes, stbl, "co64");
  const chunks = co64 ? mp4Entries(bytes, co64, 8) : mp4Entries(bytes, mp4Child(bytes, stbl, "stco"), 4);
  const chunkOffset = function (c) {
    return co64 ? mp4U64(bytes, chunks.at + c * 8) : mp4U32(bytes, chunks.at + c * 4);
  };
  const stsc = mp4Entries(bytes, mp4Child(bytes, stbl, "stsc"), 12);
  n = 0;
  let previous = -1;
  let whole = count;
  for (let e = 0; e < stsc.count && n < count; e++) {
    const first = mp4U32(bytes, stsc.at + e * 12) - 1;
    const perChunk = mp4U32(bytes, stsc.at + e * 12 + 4);
    const last = e + 1 < stsc.count ? mp4U32(bytes, stsc.at + (e + 1) * 12) - 1 : chunks.count;
    // Runs of chunks follow one another: every chunk is visited once at the most.
    if (first <= previous || last < first) throw mp4Fail("stsc order");
    previous = first;
    for (let c = first; c < last && c < chunks.count && n < count; c++) {
      let at = chunkOffset(c);
      for (let k = 0; k < perChunk && n < count; k++) {
        sample.offset[n] = at;
        at += sample.size[n];
        if (at > file.size) {
          if (!file.cut) throw mp4Fail("sample outside the file");
          whole = Math.min(whole, n);
        }
        n++;
      }
    }
  }
  if (n < count) throw mp4Fail("chunks short");
  sample.count = whole;
  return sample;
}

// The fragments of a fragmented file, read as they are asked for: a long
// recording holds hundreds of them, and each read of the file waits (see
// file-window.js), so the plan reads only those its start needs and the
// stream the rest as it goes. `at(i)` gives the samples of track `trackId`
// in the i-th fragment that has any, in the form mp4Samples gives, read
// from its `traf` boxes with the defaults of `trex` and `tfhd` (null past
// the last); each is read once, and a fragment that cannot be read fails
// every call for it and those after it. `top` is the reader of the top-level boxes
// (mp4TopReader); `file` is { blob, size, cut }. In a cut file the samples
// end before the first that the file does not hold whole: a download
// stops anywhere, in a fragment's header, its data, its sound, or a few
// bytes into the next one, and what it holds whole before the cut is all
// there is (see mp4ReadAhead for the pictures that then show up to a hole).
function mp4FragmentReader(file, top, bytes, moov, trackId) {
  const defaults = { duration: 0, size: 0, flags: 0 };
  const mvex = mp4Child(bytes, moov, "mvex");
  for (const trex of mp4Children(bytes, mvex.body, mvex.end)) {
    if (trex.type === "trex" && trex.body + 24 <= trex.end && mp4U32(bytes, trex.body + 4) === trackId) {
      defaults.duration = mp4U32(bytes, trex.body + 12);
      defaults.size = mp4U32(bytes, trex.body + 16);
      defaults.flags = mp4U32(bytes, trex.body + 20);
    }
  }
  const state = { samples: 0, cut: false };
  const batches = [];
  let box = 0;          // the next top-level box to look at
  let ended = false;
  let failure = null;
  let reading = null;
  const readNext = async function () {
    while (!ended) {
      const moof = box < top.boxes.length ? top.boxes[box] : await top.next();
      if (!moof) break;
      box++;
      if (moof.type !== "moof") continue;
      if (moof.end - moof.start > MP4_MAX_HEADER_BYTES) throw mp4Fail("moof too large");
      // The box after it (its `mdat`) tells whether the file is cut there;
      // a file that ends with the `moof` lost its data to the cut.
      if (box === top.boxes.length) await top.next();
      file.cut = top.cut || box === top.boxes.length;
      const moofBytes = moof.bytes || await readSlice(file.blob, moof.start, moof.end);
      moof.bytes = null;
      const list = { offset: [], size: [], duration: [], cts: [], sync: [] };
      try {
        mp4MoofSamples(moofBytes, moof.start, { type: "moof", start: 0, body: moof.body - moof.start, end: moofBytes.length }, trackId, defaults, file, list, state);
      } catch (error) {
        // A fragment whose header the download stopped in gives nothing.
        if (!moof.cut && !state.cut) {
          failure = error;
          ended = true;
          throw error;
        }
        state.cut = true;
        list.size.length = 0;
      }
      if (state.cut) ended = true;
      if (list.size.length) {
        batches.push({
          count: list.size.length,
          offset: Float64Array.from(list.offset),
          size: Uint32Array.from(list.size),
          duration: Uint32Array.from(list.duration),
          cts: Int32Array.from(list.cts),
          sync: Uint8Array.from(list.sync)
        });
        return;
      }
    }
    ended = true;
  };
  return {
    // Whether the fragments read so far may hold composition offsets below 0.
    signed: function () { return Boolean(state.signed); },
    at: async function (i) {
      while (batches.length <= i && !ended) {
        reading = reading || readNext().finally(function () { reading = null; });
        await reading;
      }
      if (i >= batches.length && failure) throw failure;
      return batches[i] || null;
    }
  };
}

// One `moof` (its bytes, starting in the file at `moofStart`): adds the
// samples of track `trackId` to `list`; sets `state.cut` at the first
// sample a cut file does not hold whole, and adds none from there on.
function mp4MoofSamples(bytes, moofStart, moof, trackId, defaults, file, list, state) {
  let dataEnd = moofStart;
  let cut = false;
  for (const traf of mp4Children(bytes, moof.body, moof.end)) {
    if (traf.type !== "traf") continue;
    const tfhd = mp4Child(bytes, traf, "tfhd");
    if (!tfhd || tfhd.body + 8 > tfhd.end) throw mp4Fail("tfhd");
    const flags = mp4U32(bytes, tfhd.body) & 0xffffff;
    let at = tfhd.body + 8;
    const field = function (present, wide) {
      if (!present) return null;
      if (at + (wide ? 8 : 4) > tfhd.end) throw mp4Fail("tfhd fields");
      const value = wide ? mp4U64(bytes, at) : mp4U32(bytes, at);
      at += wide ? 8 : 4;
      return value;
    };
    const base = field(flags & 0x1, true);
    field(flags & 0x2, false);
    const duration = field(flags & 0x8, false);
    const size = field(flags & 0x10, false);
    const sampleFlags = field(flags & 0x20, false);
    // Without an offset of its own a track fragment's data counts from its
    // `moof` (or, in files that say nothing, from where the previous one ended).
    const origin = base !== null ? base : flags & 0x20000 ? moofStart : dataEnd;
    let next = origin;
    const own = mp4U32(bytes, tfhd.body + 4) === trackId;
    for (const trun of mp4Children(bytes, traf.body, traf.end)) {
      if (trun.type !== "trun") continue;
      if (trun.body + 8 > trun.end) throw mp4Fail("trun");
      const version = bytes[trun.body];
      const runFlags = mp4U32(bytes, trun.body) & 0xffffff;
      // A writer of signed composition offsets may give any sample one below 0.
      if (version) state.signed = true;
      const count = mp4U32(bytes, trun.body + 4);
      let p = trun.body + 8;
      if (runFlags & 0x1) {
        if (p + 4 > trun.end) throw mp4Fail("trun");
        next = origin + (mp4U32(bytes, p) | 0);
        p += 4;
      }
      let firstFlags = null;
      if (runFlags & 0x4) {
        if (p + 4 > trun.end) throw mp4Fail("trun");
        firstFlags = mp4U32(bytes, p);
        p += 4;
      }
      const each = [0x100, 0x200, 0x400, 0x800].filter(function (bit) { return runFlags & bit; }).length * 4;
      state.samples += count;
      if (p + count * each > trun.end || state.samples > file.size / MP4_SAMPLE_BYTES) throw mp4Fail("trun entries");
      for (let i = 0; i < count; i++) {
        const d = runFlags & 0x100 ? mp4U32(bytes, (p += 4) - 4) : duration !== null ? duration : defaults.duration;
        const z = runFlags & 0x200 ? mp4U32(bytes, (p += 4) - 4) : size !== null ? size : defaults.size;
        let f = runFlags & 0x400 ? mp4U32(bytes, (p += 4) - 4) : sampleFlags !== null ? sampleFlags : defaults.flags;
        if (i === 0 && firstFlags !== null) f = firstFlags;
        const c = runFlags & 0x800 ? mp4U32(bytes, (p += 4) - 4) : 0;
        if (!cut && (!z || next < 0)) throw mp4Fail("sample outside the file");
        if (!cut && next + z > file.size) {
          if (!file.cut) throw mp4Fail("sample outside the file");
          cut = state.cut = true;
        }
        if (own && !cut) {
          list.offset.push(next);
          list.size.push(z);
          list.duration.push(d);
          list.cts.push(version ? c | 0 : c);
          list.sync.push(f & 0x10000 ? 0 : 1);
        }
        next += z;
      }
    }
    dataEnd = next;
  }
}

// How many of `pictures` ([time shown, length] pairs, in the track's
// units) are not followed by a picture of `known` (the times of every
// picture read, in order) within half a picture of their end. Until every
// picture is read, such a one may still be followed by a picture not read
// yet (B-frames show before pictures decoded earlier, in fragments after
// theirs too); once all are read (`ended`), it shows up to a hole a cut
// left, where the pictures it took would have shown (but the last of all,
// which nothing follows).
function mp4Unsettled(pictures, known, ended) {
  let open = 0;
  for (const picture of pictures) {
    let low = 0;
    let high = known.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (known[mid] > picture[0]) high = mid;
      else low = mid + 1;
    }
    if (low < known.length ? known[low] - picture[0] > 1.5 * picture[1] : !ended) open++;
  }
  return open;
}

// How many pictures the plan and the stream read ahead at the most (a
// group of pictures is seldom longer; only the fragments' headers are read).
var MP4_LOOK_PICTURES = 600;

// Reads the fragments of `fragments` from the `index`th on (the first
// decodes at `decode`), adding the times their pictures show at before
// `to` to `shown`, until each of `pictures` ([time shown, length]: those
// of the fragments before, not handed out yet) is followed by one of
// `shown` (mp4Unsettled) and, with `group`, a fragment read holds a
// keyframe (the group of pictures `pictures` belong to has ended, and its
// pictures read are followed too), or
// MP4_LOOK_PICTURES are read, or the file ends: { ahead (each fragment
// read, `batch`, with its first decode time, `decode`), holes (whether the
// file ended with a picture of these before a hole) }. A picture before a
// hole lasts through it, as a player of the file shows it; the pictures
// to lay out so are known only once the end is, and those of the
// fragments read meanwhile wait (see the stream in mp4VideoFragments).
async function mp4ReadAhead(fragments, index, decode, pictures, shown, to, group) {
  const ahead = [];
  const all = pictures.slice();
  const waiting = pictures.slice();
  const byTime = function (a, b) { return a - b; };
  let key = !group;
  let count = 0;
  while (count < MP4_LOOK_PICTURES && (!key || mp4Unsettled(waiting, shown.sort(byTime), false))) {
    const batch = await fragments.at(index + ahead.length).catch(function () { return null; });
    if (!batch) return { ahead: ahead, holes: mp4Unsettled(all, shown.sort(byTime), true) > 0 };
    ahead.push({ batch: batch, decode: decode });
    count += batch.count;
    for (let s = 0; s < batch.count; decode += batch.duration[s++]) {
      if (batch.sync[s]) key = true;
      if (decode + batch.cts[s] >= to) continue;
      shown.push(decode + batch.cts[s]);
      all.push([decode + batch.cts[s], batch.duration[s]]);
      // Those of the group too, which may go in with them.
      if (!key) waiting.push(all[all.length - 1]);
    }
  }
  return { ahead: ahead, holes: false };
}

// Where the last pictures of a file that ends with holes (`part`, decode
// times `times`, those shown before `to`; `shown`: the times of every
// picture known, in order) are laid out one by one from: the keyframe at
// or before the first picture before a hole (see mp4ReadAhead), or, for a
// stream in fragments of one picture (not `group`), its first picture; -1
// when none is there.
function mp4TailStart(part, times, to, shown, group) {
  if (!group) return 0;
  let key = -1;
  for (let s = 0; s < part.count; s++) {
    if (part.sync[s]) key = s;
    const time = times[s] + part.cts[s];
    if (time >= to) continue;
    if (mp4Unsettled([[time, part.duration[s]]], shown, true)) return key;
  }
  return key;
}

// The samples of `part` with their times counted in units `factor` times
// finer.
function mp4Finer(part, factor) {
  if (factor === 1) return part;
  return {
    count: part.count, offset: part.offset, size: part.size, sync: part.sync,
    duration: part.duration.map(function (d) { return d * factor; }), cts: part.cts.map(function (c) { return c * factor; })
  };
}

// A fragment reader (mp4FragmentReader) whose samples are counted in units
// `factor` times finer.
function mp4FinerReader(reader, factor) {
  if (factor === 1) return reader;
  const made = [];
  return {
    signed: reader.signed,
    at: async function (i) {
      const batch = await reader.at(i);
      if (batch && !made[i]) made[i] = mp4Finer(batch, factor);
      return batch && made[i];
    }
  };
}

// Samples [from, to) of `part`.
function mp4SliceSamples(part, from, to) {
  const slice = { count: to - from };
  for (const key of ["offset", "size", "duration", "cts", "sync"]) slice[key] = part[key].subarray(from, to);
  return slice;
}

// The samples of `a`, then those of `b`.
function mp4JoinSamples(a, b) {
  if (!b.count) return a;
  const joined = { count: a.count + b.count };
  for (const key of ["offset", "size", "duration", "cts", "sync"]) {
    joined[key] = new a[key].constructor(joined.count);
    joined[key].set(a[key].subarray(0, a.count), 0);
    joined[key].set(b[key].subarray(0, b.count), a.count);
  }
  return joined;
}

// The codec of an HEVC sample entry as ISO/IEC 14496-15 (Annex E) writes it
// from the decoder configuration `hvcC`: the entry's type, the profile (its
// space as a letter, then its number), the 32 compatibility flags in reverse
// bit order in hexadecimal, the tier (L or H) with the level, then the six
// constraint bytes in hexadecimal without the zero bytes at their end;
// "hvc1.1.6.L93.B0" for Main at level 3.1. Null when the box is too short.
function mp4HevcCodec(bytes, type, hvcC) {
  // Version, profile byte, 4 compatibility bytes, 6 constraint bytes, level.
  if (hvcC.body + 13 > hvcC.end) return null;
  const at = hvcC.body;
  const space = bytes[at + 1] >> 6;
  const tier = bytes[at + 1] & 0x20 ? "H" : "L";
  const profile = bytes[at + 1] & 0x1f;
  let flags = mp4U32(bytes, at + 2);
  let reversed = 0;
  for (let bit = 0; bit < 32; bit++) {
    reversed = ((reversed << 1) | (flags & 1)) >>> 0;
    flags >>>= 1;
  }
  const constraints = Array.from(bytes.subarray(at + 6, at + 12));
  while (constraints.length && !constraints[constraints.length - 1]) constraints.pop();
  const parts = [type, ["", "A", "B", "C"][space] + profile, reversed.toString(16).toUpperCase(), tier + bytes[at + 12]];
  for (const byte of constraints) parts.push(byte.toString(16).toUpperCase().padStart(2, "0"));
  return parts.join(".");
}

// The picture track's sample description: its entry's type and the boxes
// inside it (a visual sample entry holds 78 bytes before its own boxes).
function mp4SampleEntry(bytes, stsd) {
  const entries = mp4Entries(bytes, stsd, 0);
  if (!entries.count) throw mp4Fail("no sample description");
  const entry = mp4Children(bytes, entries.at, stsd.end)[0];
  if (!entry) throw mp4Fail("sample description");
  const boxes = entry.body + 78 <= entry.end ? mp4Children(bytes, entry.body + 78, entry.end) : [];
  return { type: entry.type, box: function (type) { return boxes.find(function (child) { return child.type === type; }) || null; } };
}

function mp4Hex(value) {
  return value.toString(16).padStart(2, "0");
}

// The type with its codec, as a web engine is asked about it, of the
// picture track whose sample description is `stsd`: { type, fed, reorders }
// where `reorders` says whether its pictures may be decoded in another
// order than shown and `fed` whether the page feeds it to a MediaSource (H.264 with the
// profile and level its description gives, HEVC with the codec its
// configuration names, VP9); the others (AV1, MPEG-4 Visual, H.263, VVC,
// anything else) play by their object URL, and their type tells whether
// the engine can play them at all.
function mp4TrackType(bytes, stsd) {
  const entry = mp4SampleEntry(bytes, stsd);
  const mp4 = function (codec) { return 'video/mp4; codecs="' + codec + '"'; };
  if (entry.type === "avc1" || entry.type === "avc3") {
    const avcC = entry.box("avcC");
    if (avcC && avcC.body + 4 <= avcC.end) {
      return { type: mp4(entry.type + "." + mp4Hex(bytes[avcC.body + 1]) + mp4Hex(bytes[avcC.body + 2]) + mp4Hex(bytes[avcC.body + 3])), fed: true, reorders: true };
    }
  }
  if (entry.type === "hvc1" || entry.type === "hev1") {
    const hvcC = entry.box("hvcC");
    const codec = hvcC && mp4HevcCodec(bytes, entry.type, hvcC);
    if (codec) return { type: mp4(codec), fed: true, reorders: true };
  }
  if (entry.type === "vp09") {
    // Profile, level and bit depth follow the full box's header; a writer
    // that leaves the level out (0) gets level 1.
    const vpcC = entry.box("vpcC");
    if (vpcC && vpcC.body + 7 <= vpcC.end) {
      const two = function (v) { return String(v).padStart(2, "0"); };
      return { type: mp4("vp09." + two(bytes[vpcC.body + 4]) + "." + two(bytes[vpcC.body + 5] || 10) + "." + two(bytes[vpcC.body + 6] >> 4)), fed: true };
    }
  }
  if (entry.type === "av01") {
    const av1C = entry.box("av1C");
    if (av1C && av1C.body + 3 <= av1C.end) {
      const b1 = bytes[av1C.body + 1];
      const b2 = bytes[av1C.body + 2];
      const depth = b2 & 0x40 ? (b2 & 0x20 ? 12 : 10) : 8;
      return { type: mp4("av01." + (b1 >> 5) + "." + String(b1 & 0x1f).padStart(2, "0") + (b2 & 0x80 ? "H" : "M") + "." + String(depth).padStart(2, "0")), fed: false };
    }
    return { type: mp4("av01.0.00M.08"), fed: false };
  }
  if (entry.type === "mp4v") return { type: mp4("mp4v.20.9"), fed: false };
  if (entry.type === "s263" || entry.type === "h263") return { type: 'video/3gpp; codecs="s263"', fed: false };
  if (entry.type === "vvc1" || entry.type === "vvi1") return { type: mp4(entry.type), fed: false };
  // Another codec is not named: the engine's own player may still play it.
  return { type: null, fed: false };
}

// How the picture track's samples hold their NAL units, for a look at
// which pictures start a stream: { hevc, lengthSize }, or null for other codecs.
function mp4NalLayout(bytes, stsd) {
  const entry = mp4SampleEntry(bytes, stsd);
  const avcC = (entry.type === "avc1" || entry.type === "avc3") && entry.box("avcC");
  if (avcC && avcC.body + 5 <= avcC.end) return { hevc: false, lengthSize: (bytes[avcC.body + 4] & 3) + 1 };
  const hvcC = (entry.type === "hvc1" || entry.type === "hev1") && entry.box("hvcC");
  if (hvcC && hvcC.body + 22 <= hvcC.end) return { hevc: true, lengthSize: (bytes[hvcC.body + 21] & 3) + 1 };
  return null;
}

// Whether a sample's picture is one a decoder can start with, from its
// bytes: an IDR picture (H.264 NAL unit type 5; HEVC IDR types 19 and 20,
// which have no pictures before them that need earlier ones).
function mp4StartsStream(data, layout) {
  for (let at = 0; at + layout.lengthSize < data.length;) {
    let length = 0;
    for (let i = 0; i < layout.lengthSize; i++) length = length * 256 + data[at + i];
    const header = data[at + layout.lengthSize];
    at += layout.lengthSize + length;
    if (!length) continue;
    if (layout.hevc) {
      const type = (header >> 1) & 0x3f;
      if (type < 32) return type === 19 || type === 20;
    } else {
      const type = header & 0x1f;
      if (type >= 1 && type <= 5) return type === 5;
    }
  }
  return false;
}

// How many samples before the first keyframe the table marks are looked at
// for a picture a stream can start with, and how many of their bytes.
var MP4_START_LOOK_SAMPLES = 300;
var MP4_START_LOOK_BYTES = 16 * 1024 * 1024;

// Marks as keyframes the IDR pictures that come before the first sample
// the file marks as one: some writers leave their first picture out of
// the table of keyframes, and a stream must start at a keyframe, so the
// pictures before the first marked one would never be shown.
async function mp4MarkUnlistedKeys(blob, sample, layout) {
  const key = sample.sync.indexOf(1);
  const upTo = Math.min(key < 0 ? sample.count : key, MP4_START_LOOK_SAMPLES);
  if (!layout || upTo < 1) return;
  let bytes = 0;
  let count = 0;
  while (count < upTo && bytes + sample.size[count] <= MP4_START_LOOK_BYTES) bytes += sample.size[count++];
  if (!count) return;
  const data = await mp4ScatteredData(blob, sample, 0, count);
  for (let s = 0; s < count; s++) if (mp4StartsStream(data(s), layout)) sample.sync[s] = 1;
}

// Writes boxes: `mp4Box(type, ...parts)` where a part is a Uint8Array or a
// plain array of bytes.
function mp4Box(type) {
  const parts = Array.prototype.slice.call(arguments, 1);
  let size = 8;
  for (const part of parts) size += part.length;
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  view.setUint32(0, size);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  let at = 8;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function mp4Be32(values) {
  const out = new Uint8Array(values.length * 4);
  const view = new DataView(out.buffer);
  values.forEach(function (v, i) { view.setUint32(i * 4, v >>> 0); });
  return out;
}

function mp4Copy(bytes, box) {
  return bytes.subarray(box.start, box.end);
}

// A movie or media header's time scale (units a second).
function mp4Timescale(bytes, header) {
  const at = header.body + (bytes[header.body] === 1 ? 20 : 12);
  if (at + 4 > header.end) throw mp4Fail(header.type);
  const scale = mp4U32(bytes, at);
  if (!scale) throw mp4Fail(header.type + " time scale");
  return scale;
}

// Where the track header's matrix starts.
function mp4MatrixAt(bytes, tkhd) {
  return tkhd.body + (bytes[tkhd.body] === 1 ? 52 : 40);
}

// The track header's rotation as quarter turns clockwise on the screen
// (phones store a picture held upright as a landscape picture turned by
// 90°); 0 for no rotation and for any matrix that is not a pure rotation.
function mp4Turns(bytes, tkhd) {
  const at = mp4MatrixAt(bytes, tkhd);
  if (at + 36 > tkhd.end) return 0;
  const a = mp4U32(bytes, at) | 0;
  const b = mp4U32(bytes, at + 4) | 0;
  const c = mp4U32(bytes, at + 12) | 0;
  const d = mp4U32(bytes, at + 16) | 0;
  const one = 0x10000;
  if (a === 0 && d === 0 && b === one && c === -one) return 1;
  if (a === -one && d === -one && b === 0 && c === 0) return 2;
  if (a === 0 && d === 0 && b === -one && c === one) return 3;
  return 0;
}

// The span of media time (in the track's units) that the track's edit
// list presents: { from, to } (`to` Infinity for "to the end"), or null
// without one. An empty edit (a pause before the pictures) and a dwell on
// one picture show no pictures of their own and are passed over; edits
// that go on where the one before ended make one span; a jump elsewhere
// ends it.
function mp4EditSpan(bytes, trak, movieScale, mediaScale) {
  const elst = mp4Path(bytes, trak, ["edts", "elst"]);
  if (!elst || elst.body + 8 > elst.end) return null;
  const wide = bytes[elst.body] === 1;
  const entries = mp4Entries(bytes, elst, wide ? 20 : 12);
  let span = null;
  for (let e = 0; e < entries.count; e++) {
    const at = entries.at + e * (wide ? 20 : 12);
    const duration = wide ? mp4U64(bytes, at) : mp4U32(bytes, at);
    const time = wide ? ((mp4U32(bytes, at + 8) | 0) < 0 ? -1 : mp4U64(bytes, at + 8)) : mp4U32(bytes, at + 4) | 0;
    const rate = (mp4U32(bytes, at + (wide ? 16 : 8)) | 0) >> 16;
    if (time < 0 || rate === 0) {
      if (span) break;
      continue;
    }
    const to = duration ? time + Math.round(duration * mediaScale / movieScale) : Infinity;
    if (!span) span = { from: time, to: to };
    else if (Math.abs(time - span.to) <= Math.max(1, mediaScale / 1000)) span.to = to;
    else break;
  }
  return span;
}

// A copy of a movie, track or media header whose duration says "not
// known" (0), as the header of a fragmented stream does: the duration a
// file's header gives covers only the samples of its own tables, and an
// engine may end the stream there although fragments go on. The duration
// is at `narrow` bytes into the body in a version 0 header, at `wide` in
// a version 1 header.
function mp4WithoutDuration(bytes, box, narrow, wide) {
  const copy = bytes.slice(box.start, box.end);
  const body = box.body - box.start;
  const at = body + (copy[body] === 1 ? wide : narrow);
  if (at + (copy[body] === 1 ? 8 : 4) <= copy.length) copy.fill(0, at, at + (copy[body] === 1 ? 8 : 4));
  return copy;
}

// The init segment: the movie header, the track with its sample description
// and empty sample tables, and the fragment defaults. The track header says
// no rotation: the page turns the pictures itself.
function mp4InitSegment(bytes, moov, trak, trackId, timescale) {
  const mdia = mp4Child(bytes, trak, "mdia");
  const stbl = mp4Path(bytes, mdia, ["minf", "stbl"]);
  const vmhd = mp4Path(bytes, mdia, ["minf", "vmhd"]);
  const tkhdBox = mp4Child(bytes, trak, "tkhd");
  const tkhd = mp4WithoutDuration(bytes, tkhdBox, 20, 28);
  const matrixAt = mp4MatrixAt(bytes, tkhdBox) - tkhdBox.start;
  if (matrixAt + 36 <= tkhd.length) tkhd.set(mp4Be32([0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000]), matrixAt);
  const emptyTable = mp4Be32([0, 0]);
  const dinf = mp4Box("dinf", mp4Box("dref", mp4Be32([0, 1]), mp4Box("url ", mp4Be32([1]))));
  const minf = mp4Box("minf",
    vmhd ? mp4Copy(bytes, vmhd) : mp4Box("vmhd", mp4Be32([1, 0, 0])),
    dinf,
    mp4Box("stbl", mp4Copy(bytes, mp4Child(bytes, stbl, "stsd")), mp4Box("stts", emptyTable), mp4Box("stsc", emptyTable),
      mp4Box("stsz", mp4Be32([0, 0, 0])), mp4Box("stco", emptyTable)));
  const mdhdBox = mp4Child(bytes, mdia, "mdhd");
  const mdhd = mp4WithoutDuration(bytes, mdhdBox, 16, 24);
  const mdhdBody = mdhdBox.body - mdhdBox.start;
  new DataView(mdhd.buffer).setUint32(mdhdBody + (mdhd[mdhdBody] === 1 ? 20 : 12), timescale);
  const newMdia = mp4Box("mdia", mdhd, mp4Copy(bytes, mp4Child(bytes, mdia, "hdlr")), minf);
  const newTrak = mp4Box("trak", tkhd, newMdia);
  const mvex = mp4Box("mvex", mp4Box("trex", mp4Be32([0, trackId, 1, 0, 0, 0])));
  const ftyp = mp4Box("ftyp", [105, 115, 111, 109], mp4Be32([512]), [105, 115, 111, 109, 105, 115, 111, 54, 109, 112, 52, 49]);
  const moovOut = mp4Box("moov", mp4WithoutDuration(bytes, mp4Child(bytes, moov, "mvhd"), 16, 24), newTrak, mvex);
  const out = new Uint8Array(ftyp.length + moovOut.length);
  out.set(ftyp, 0);
  out.set(moovOut, ftyp.length);
  return out;
}

// One fragment of samples [first, last): its decode start time, a `trun`
// with every sample's duration, size, flags and composition offset plus
// `add` (which makes those of the fragments the plan read 0 or more; one
// read later that would still be below 0 is 0: the web view's demuxer
// would move all pictures of a `trun` by its lowest offset below 0), and
// the samples' bytes, which `data(s)` gives.
function mp4Fragment(sample, first, last, sequence, trackId, decodeTime, add, data) {
  const count = last - first;
  const trunBody = new Uint8Array(12 + count * 16);
  const trun = new DataView(trunBody.buffer);
  trun.setUint32(0, 0x00000f01);   // data offset, duration, size, flags, composition offset
  trun.setUint32(4, count);
  let dataSize = 0;
  for (let i = 0; i < count; i++) {
    const s = first + i;
    trun.setUint32(12 + i * 16, sample.duration[s]);
    trun.setUint32(16 + i * 16, sample.size[s]);
    trun.setUint32(20 + i * 16, sample.sync[s] ? 0x02000000 : 0x01010000);
    trun.setUint32(24 + i * 16, Math.max(0, sample.cts[s] + add));
    dataSize += sample.size[s];
  }
  const tfhd = mp4Box("tfhd", mp4Be32([0x00020000, trackId]));
  const tfdt = mp4Box("tfdt", mp4Be32([0x01000000, Math.floor(decodeTime / 4294967296), decodeTime >>> 0]));
  const mfhd = mp4Box("mfhd", mp4Be32([0, sequence]));
  // The data offset counts from the start of the `moof` to the first sample byte.
  const moofSize = 8 + mfhd.length + 8 + tfhd.length + tfdt.length + 8 + trunBody.length;
  trun.setUint32(8, moofSize + 8);
  const moof = mp4Box("moof", mfhd, mp4Box("traf", tfhd, tfdt, mp4Box("trun", trunBody)));
  const out = new Uint8Array(moof.length + 8 + dataSize);
  out.set(moof, 0);
  new DataView(out.buffer).setUint32(moof.length, 8 + dataSize);
  out.set([109, 100, 97, 116], moof.length + 4);
  let at = moof.length + 8;
  for (let s = first; s < last; s++) {
    out.set(data(s), at);
    at += sample.size[s];
  }
  return out;
}

// Moves the fragments (`moof` and `mdat` pairs) in `bytes` by `units` of
// their track's time scale, in place, and numbers them on from `sequence`;
// gives the next number.
function mp4PlaceFragments(bytes, units, sequence) {
  for (const moof of mp4Children(bytes, 0, bytes.length)) {
    if (moof.type !== "moof") continue;
    const mfhd = mp4Child(bytes, moof, "mfhd");
    if (mfhd && mfhd.body + 8 <= mfhd.end) mp4PutU32(bytes, mfhd.body + 4, sequence);
    sequence++;
    for (const traf of mp4Children(bytes, moof.body, moof.end)) {
      const tfdt = traf.type === "traf" && mp4Child(bytes, traf, "tfdt");
      if (!tfdt || !units) continue;
      if (bytes[tfdt.body] === 1 && tfdt.body + 12 <= tfdt.end) {
        const time = mp4U64(bytes, tfdt.body + 4) + units;
        mp4PutU32(bytes, tfdt.body + 4, Math.floor(time / 4294967296));
        mp4PutU32(bytes, tfdt.body + 8, time >>> 0);
      } else if (tfdt.body + 8 <= tfdt.end) {
        mp4PutU32(bytes, tfdt.body + 4, mp4U32(bytes, tfdt.body + 4) + units);
      }
    }
  }
  return sequence;
}

function mp4PutU32(bytes, at, value) {
  bytes[at] = value >>> 24;
  bytes[at + 1] = (value >>> 16) & 0xff;
  bytes[at + 2] = (value >>> 8) & 0xff;
  bytes[at + 3] = value & 0xff;
}

// Where the bytes of samples [first, last) lie: { low, high }, and
// `close` when they lie close together (sound between them can be read
// and left).
function mp4SampleSpan(sample, first, last) {
  let low = Infinity;
  let high = 0;
  let total = 0;
  for (let s = first; s < last; s++) {
    low = Math.min(low, sample.offset[s]);
    high = Math.max(high, sample.offset[s] + sample.size[s]);
    total += sample.size[s];
  }
  return { low: low, high: high, close: high - low <= 2 * total + MP4_FRAGMENT_BYTES };
}

// The bytes of samples [first, last), which do not lie close together, as
// `data(s)`: read in runs of samples that follow one another in the file.
async function mp4ScatteredData(blob, sample, first, last) {
  const runs = [];
  for (let s = first; s < last;) {
    let end = s + 1;
    while (end < last && sample.offset[end] === sample.offset[end - 1] + sample.size[end - 1]) end++;
    runs.push([s, end]);
    s = end;
  }
  const read = await Promise.all(runs.map(function (run) {
    return readSlice(blob, sample.offset[run[0]], sample.offset[run[1] - 1] + sample.size[run[1] - 1]);
  }));
  const pieces = new Array(last - first);
  runs.forEach(function (run, r) {
    for (let k = run[0]; k < run[1]; k++) {
      pieces[k - first] = read[r].subarray(sample.offset[k] - sample.offset[run[0]], sample.offset[k] - sample.offset[run[0]] + sample.size[k]);
    }
  });
  return function (s) { return pieces[s - first]; };
}

// The first video track of a movie header, or null.
function mp4VideoTrack(bytes, moov) {
  return mp4Children(bytes, moov.body, moov.end).find(function (box) {
    const hdlr = box.type === "trak" && mp4Path(bytes, box, ["mdia", "hdlr"]);
    return hdlr && hdlr.body + 12 <= hdlr.end && mp4Type(bytes, hdlr.body + 8) === "vide";
  }) || null;
}

// Reads the top-level boxes of `blob` one after another, from their
// headers alone: `next()` gives the next box ({ type, start, body, end }),
// null after the last, and adds it to `boxes`. A box running past the end
// of the file is the one a cut file ends in: it ends at the end of the file,
// is marked `cut`, and sets `cut`. A `moof` comes with its `bytes` when the
// read of its header holds it (as it mostly does).
function mp4TopReader(blob) {
  const win = fileWindow(blob, MP4_WINDOW_BYTES);
  const top = { boxes: [], cut: false };
  let at = 0;
  let done = false;
  top.next = async function () {
    if (done || at + 8 > win.size) {
      done = true;
      return null;
    }
    if (!win.has(at, 16)) await win.load(at, 16);
    const bytes = win.bytes;
    const o = at - win.base;
    let size = mp4U32(bytes, o);
    let body = at + 8;
    if (size === 1) {
      if (at + 16 > win.size) {
        done = true;
        return null;
      }
      size = mp4U64(bytes, o + 8);
      body = at + 16;
    } else if (size === 0) {
      size = win.size - at;
    }
    if (size < body - at) throw mp4Fail("box size");
    if (top.boxes.length >= MP4_MAX_BOXES) throw mp4Fail("too many boxes");
    const box = { type: mp4Type(bytes, o + 4), start: at, body: body, end: at + size };
    if (box.end > win.size) {
      box.end = win.size;
      box.cut = true;
      top.cut = true;
      done = true;
    }
    if (box.type === "moof" && win.has(at, box.end - at)) box.bytes = bytes.slice(o, o + box.end - at);
    top.boxes.push(box);
    at = box.end;
    return box;
  };
  return top;
}

// Pictures decoded but never shown: those a trimmed file holds before the
// first picture its edit shows (the pictures shown need them) and those it
// presents from the edit's end on. Each round of a looping video is fed
// after the one before (video-source.js), so they are given times of their
// own that the page never shows: at least MP4_HIDDEN_MS each, packed right
// before the first picture shown and right after the last, so that a round
// costs little time for them and the engine decodes them at once. (The web
// view's player, asked to seek past pictures of a millisecond or less,
// shows the next keyframe's picture instead of the one sought.)
var MP4_HIDDEN_MS = 2;
// A gap in presentation at least this long, which nothing fed fills, is
// one the engine waits in for good (it holds no data there); one shorter
// it plays through, holding the picture before.
var MP4_BREAK_SECONDS = 0.08;

// The pictures of samples [first, last) (decode times `dts`, all times in
// the track's units of `span.scale` a second) laid out for the stream:
// those presented before `span.from` or from `span.to` on (the edit's
// span; -Infinity and Infinity without one) are hidden, each `unit` long,
// packed in their own order right before the first picture shown and
// right after the last; every picture shown keeps its place among the
// others, all moved by `shift` (the time the hidden ones before them gave
// up), and its sample's duration, the last one no further than the edit's
// end (and, with `lengths`, up to it where pictures past it were fed or,
// `span.endsAfter`, left out).
//
// With `lengths` (every picture that could come between two of them is
// known: these, and `span.known`, the times of the last pictures that went
// into the stream before them), each picture shown lasts until the next
// one shows, as a player of the file shows it: a file cut without encoding again can keep a
// group's keyframe and a picture far behind it without those between,
// and the engine would wait in such a gap for good, where it holds no
// picture. A gap of MP4_BREAK_SECONDS or more after the pictures shown
// before these (which end at `span.before`, each lasting at least the usual
// duration of a picture shown, `span.usual` where given; those went into
// the stream already) is closed by moving these up. `breaks` counts the
// gaps of MP4_BREAK_SECONDS or more, filled or not.
//
// Decode times follow from the new durations, one after the other from
// the first sample's, so that a round decodes in no more time than it
// shows. Gives { sample, dts, start, end, shift, hidden, breaks, usual,
// reach }: the table with durations and composition offsets changed in
// copies, the decode times of every sample (those after `last` moved as
// the last one), the first picture shown and the edit's end, moved (end
// Infinity without one), how many are hidden, the usual duration and where
// the pictures shown end, each lasting at least that.
var mp4LayOut = function mp4LayOut(sample, dts, first, last, span, unit, lengths) {
  const from = span.from;
  const to = span.to;
  const pts = function (s) { return dts[s] + sample.cts[s]; };
  const head = [];
  const tail = [];
  const shown = [];
  for (let s = first; s < last; s++) {
    if (pts(s) < from) head.push(s);
    else if (pts(s) >= to) tail.push(s);
    else shown.push(s);
  }
  const out = {
    count: sample.count, offset: sample.offset, size: sample.size, sync: sample.sync,
    duration: Uint32Array.from(sample.duration), cts: Int32Array.from(sample.cts)
  };
  const byTime = function (a, b) { return pts(a) - pts(b); };
  const order = shown.slice().sort(byTime);
  const durations = shown.map(function (s) { return sample.duration[s]; }).sort(function (a, b) { return a - b; });
  const usual = span.usual || durations[durations.length >> 1] || 0;
  const limit = MP4_BREAK_SECONDS * span.scale;
  let breaks = 0;
  for (let i = 1; i < order.length; i++) if (pts(order[i]) - pts(order[i - 1]) - Math.max(sample.duration[order[i - 1]], usual) >= limit) breaks++;
  let moved = 0;
  if (lengths && order.length && span.before !== undefined && pts(order[0]) - span.before >= limit) {
    breaks++;
    moved = pts(order[0]) - span.before;
  }
  let shift = 0;
  for (const s of head) shift += sample.duration[s] - unit;
  const shownAt = new Map();
  // The pictures already in the stream that show after some of these.
  const known = span.known || [];
  order.forEach(function (s, i) {
    shownAt.set(s, pts(s) - moved - shift);
    let next = i + 1 < order.length ? pts(order[i + 1]) : Infinity;
    for (const time of known) if (time + moved > pts(s) && time + moved < next) next = time + moved;
    // A picture the file gives no length lasts as long as pictures usually do.
    if (!out.duration[s]) out.duration[s] = Math.max(unit, usual);
    if (lengths && next < Infinity) out.duration[s] = Math.max(1, next - pts(s));
    // The last one shows no further than the edit's end, and up to it
    // where the edit ends among the pictures (not past the last one a
    // download that stopped holds), however the pictures before it moved.
    else if (next === Infinity && to < Infinity && (pts(s) + out.duration[s] > to || (lengths && (tail.length || span.endsAfter)))) {
      out.duration[s] = Math.max(unit, to - (pts(s) - moved));
    }
  });
  const start = order.length ? shownAt.get(order[0]) : Infinity;
  let shownEnd = -Infinity;
  let reach = span.before === undefined ? -Infinity : span.before;
  for (const s of order) {
    shownEnd = Math.max(shownEnd, shownAt.get(s) + out.duration[s]);
    reach = Math.max(reach, shownAt.get(s) + Math.max(out.duration[s], usual));
  }
  head.sort(byTime).forEach(function (s, rank) { shownAt.set(s, start - (head.length - rank) * unit); });
  tail.sort(byTime).forEach(function (s, rank) { shownAt.set(s, shownEnd + rank * unit); });
  for (const s of head.concat(tail)) out.duration[s] = unit;

  const times = Float64Array.from(dts);
  for (let s = first + 1; s < sample.count; s++) {
    times[s] = s < last ? times[s - 1] + out.duration[s - 1] : dts[s] + times[last - 1] + out.duration[last - 1] - dts[last];
  }
  for (let s = first; s < last; s++) out.cts[s] = shownAt.get(s) - times[s];
  return { sample: out, dts: times, start: start, end: to - shift, shift: shift, hidden: head.length + tail.length, breaks: breaks, usual: usual, reach: reach };
};

// Composition offsets below 0 that fragments read after the plan may hold,
// at the most: a decoder reorders up to 16 pictures.
var MP4_REORDER_PICTURES = 16;

// The file's first video track as a plan for the MediaSource: { type (null
// for a codec the MediaSource is not asked to take), offset 0, start and
// end (seconds: the first picture the edit list presents and where it
// ends, Infinity when it runs to the end; a fragmented file's edit end is
// kept as it is, since its last picture is known only once fed), turns
// (quarter turns clockwise that show it upright), pieces() (the init
// segment, `init`, then the fragments, each with its `size`, `start`,
// `end`, `decodeStart`, `decodeEnd`, `keys` and `keyStart` in seconds and
// a `load()` that reads its samples from the file) }. Pictures fed but not
// shown lie before `start` or from `end` on. Fails for a file without a video track;
// `facts.videoTrack` is set once the file is known to have one, and
// `facts.type` to its type with its codec.
var mp4VideoFragments = async function mp4VideoFragments(blob, facts) {
  // The top-level boxes up to the movie header and the first fragment after
  // it; a file that is not fragmented is looked through to its end (it has
  // a few boxes), so that a cut in its samples is known.
  const top = mp4TopReader(blob);
  let found = null;
  for (let box; (box = await top.next());) {
    if (box.type === "moov") found = box;
    if (found && box.type === "moof") break;
  }
  const file = { blob: blob, size: blob.size, cut: top.cut };
  if (!found) throw mp4Fail("no movie header");
  if (found.end - found.start > MP4_MAX_HEADER_BYTES) throw mp4Fail("movie header too large");
  const bytes = await readSlice(blob, found.start, found.end);
  const moov = { type: "moov", start: 0, body: found.body - found.start, end: bytes.length };
  const mvhd = mp4Child(bytes, moov, "mvhd");
  if (!mvhd) throw mp4Fail("no movie header");
  const trak = mp4VideoTrack(bytes, moov);
  if (!trak) throw mp4Fail("no video track");
  if (facts) facts.videoTrack = true;
  const tkhd = mp4Child(bytes, trak, "tkhd");
  if (!tkhd || tkhd.body + 24 > tkhd.end) throw mp4Fail("track header");
  const trackId = mp4U32(bytes, tkhd.body + (bytes[tkhd.body] === 1 ? 20 : 12));
  const stbl = mp4Path(bytes, trak, ["mdia", "minf", "stbl"]);
  const mdhd = mp4Path(bytes, trak, ["mdia", "mdhd"]);
  const stsd = stbl && mp4Child(bytes, stbl, "stsd");
  if (!stsd || !mdhd) throw mp4Fail("sample table");
  const kind = mp4TrackType(bytes, stsd);
  if (facts) facts.type = kind.type;
  // A codec the page does not feed plays by its object URL: nothing more
  // to read.
  if (!kind.fed) return { type: null, offset: 0, start: 0, end: Infinity, turns: 0, pieces: async function* () {} };
  // Times in units of at most a millisecond, so that a hidden picture
  // takes little more than MP4_HIDDEN_MS: a track counted in coarser units
  // (some writers count in pictures) is counted in a multiple of them.
  const fine = Math.ceil(1000 / mp4Timescale(bytes, mdhd));
  const scale = mp4Timescale(bytes, mdhd) * fine;
  const fragmented = Boolean(mp4Child(bytes, moov, "mvex"));
  if (!fragmented) {
    while (await top.next());
    file.cut = top.cut;
  }
  let sample = mp4Finer(mp4Samples(bytes, stbl, file), fine);
  let span = mp4EditSpan(bytes, trak, mp4Timescale(bytes, mvhd), scale / fine);
  if (span) span = { from: span.from * fine, to: span.to * fine };
  // The samples of the table, then the fragments' (but in a file cut
  // inside the table's samples): those the start needs now (the first
  // fragment, up to a keyframe and past the edit's start), the rest as the
  // stream is fed.
  const fragments = fragmented && !(file.cut && sample.count < mp4U32(bytes, mp4Child(bytes, stbl, "stsz").body + 8)) ?
    mp4FinerReader(mp4FragmentReader(file, top, bytes, moov, trackId), fine) : null;
  let planned = 0;
  let whole = false;      // whether the plan holds every fragment
  let rest = null;        // the pictures of the `planned`th fragment the plan does not hold
  if (fragments) {
    // Where the pictures read so far end (`known`), and where the next
    // fragment's decoding starts.
    let known = 0;
    let decode = 0;
    const reach = function (part) {
      for (let s = 0; s < part.count; decode += part.duration[s++]) known = Math.max(known, decode + part.cts[s] + part.duration[s]);
    };
    reach(sample);
    let group = false;    // whether a fragment holds more than one picture
    while (!planned || sample.sync.indexOf(1) < 0 || (span && span.from >= known)) {
      const batch = await fragments.at(planned);
      if (!batch) break;
      reach(batch);
      group = group || batch.count > 1;
      sample = mp4JoinSamples(sample, batch);
      planned++;
    }
    // A plan of one picture goes on with the next fragment where that holds
    // more: the web view's demuxer gives a fragment of one picture another
    // frame rate than one of more, and a change of it on a picture that is
    // no keyframe makes its decoder drop every picture up to the next one.
    const second = sample.count === 1 && planned ? await fragments.at(planned).catch(function () { return null; }) : null;
    if (second && second.count > 1) {
      reach(second);
      group = true;
      sample = mp4JoinSamples(sample, second);
      planned++;
    }
    // A picture of the plan that nothing read follows at once may be
    // followed by one of the next fragments (B-frames show before pictures
    // decoded earlier, in fragments after theirs too; some may show before
    // the edit's start and must be hidden with the others): they are read
    // until every picture of the plan is followed and its group of
    // pictures has ended, or the file ends. Where it ends first with a
    // picture before a hole (a download cut inside a group of pictures
    // took those that showed there), the plan takes every fragment left,
    // and its pictures last until the next one shows, the one before a
    // hole through it.
    const to = span ? span.to : Infinity;
    const pictures = [];
    const times = to < Infinity ? [to] : [];
    const firstKey = Math.max(0, sample.sync.indexOf(1));
    for (let s = 0, at = 0; s < sample.count; at += sample.duration[s++]) {
      if (at + sample.cts[s] >= to) continue;
      times.push(at + sample.cts[s]);
      if (s >= firstKey) pictures.push([at + sample.cts[s], sample.duration[s]]);
    }
    // Pictures shown before the edit's start (see below).
    let hides = false;
    for (const picture of pictures) hides = hides || (span && picture[0] < span.from);
    const read = await mp4ReadAhead(fragments, planned, decode, pictures, times, to, group || hides);
    const readFrom = planned;
    let taken = read.holes ? read.ahead.length : 0;
    whole = read.holes;
    read.ahead.forEach(function (next, k) {
      for (let s = 0, at = next.decode; s < next.batch.count; at += next.batch.duration[s++]) if (span && at + next.batch.cts[s] < span.from) taken = Math.max(taken, k + 1);
    });
    for (let k = 0; k < taken; k++) sample = mp4JoinSamples(sample, read.ahead[k].batch);
    planned += taken;
    // A trimmed file's plan holds pictures not shown, of a few
    // milliseconds each (see mp4LayOut), which give its fragment another
    // frame rate in the web view's demuxer than the fragments after: where
    // those begin inside a group of pictures, the plan goes on up to the
    // next keyframe, and the stream begins there.
    for (let k = taken; k < read.ahead.length && hides && !whole; k++) {
      const next = read.ahead[k].batch;
      const key = next.sync.indexOf(1);
      if (key === 0) break;
      sample = mp4JoinSamples(sample, key < 0 ? next : mp4SliceSamples(next, 0, key));
      if (key < 0) {
        planned++;
        continue;
      }
      rest = mp4SliceSamples(next, key, next.count);
      break;
    }
    // A fragment of one picture (or of one before a keyframe) that follows
    // goes in with the plan, as the stream hands such a one in with the
    // fragment before it (see there).
    for (let next; group && !whole && !rest; planned++) {
      next = planned - readFrom < read.ahead.length ? read.ahead[planned - readFrom].batch : await fragments.at(planned).catch(function () { return null; });
      if (!next || !(next.count === 1 || next.sync.indexOf(1, 1) === 1)) break;
      sample = mp4JoinSamples(sample, next);
    }
  }
  if (!sample.count) throw mp4Fail("no samples");
  await mp4MarkUnlistedKeys(blob, sample, mp4NalLayout(bytes, stsd));

  // Decode and presentation times, in the track's units.
  let dts = new Float64Array(sample.count);
  for (let s = 1; s < sample.count; s++) dts[s] = dts[s - 1] + sample.duration[s - 1];
  const pts = function (s) { return dts[s] + sample.cts[s]; };
  // The engine drops every picture before the first keyframe it is fed,
  // so the stream never begins before the track's first keyframe.
  const key = Math.max(0, sample.sync.indexOf(1));
  // A trimmed file is fed from the keyframe at or before its first picture
  // to the last picture shown in decode order (those after it show
  // nothing). An edit list that presents nothing the file holds is passed
  // over.
  let first = key;
  let last = sample.count;
  if (span) {
    let ends = 0;
    for (let s = 0; s < sample.count; s++) {
      if (s >= key && sample.sync[s] && pts(s) <= span.from) first = s;
      ends = Math.max(ends, pts(s) + sample.duration[s]);
    }
    while (last > first + 1 && pts(last - 1) >= span.to) last--;
    let shows = false;
    for (let s = first; s < last && !shows; s++) shows = pts(s) >= span.from && pts(s) < span.to;
    if (span.from >= ends || pts(last - 1) >= span.to || !shows) {
      span = null;
      first = key;
      last = sample.count;
    }
  }
  // Fragments not read yet follow unless the end of the edit lies among
  // the samples read (the fragments that follow show nothing) or the plan
  // has read the last one.
  let more = Boolean(fragments) && !whole;
  for (let s = first; s < sample.count && more; s++) if (span && pts(s) >= span.to) more = false;
  // The pictures fed but not shown get times of their own; a picture
  // shown lasts until the next once every picture that could come between
  // them is known (a fragment still to come may hold some).
  const unit = Math.ceil(scale * MP4_HIDDEN_MS / 1000);
  const lay = function (lengths) {
    return mp4LayOut(sample, dts, first, last, { from: span ? span.from : -Infinity, to: span ? span.to : Infinity, scale: scale, endsAfter: last < sample.count },
      unit, lengths);
  };
  let laid = lay(!more);
  if (more && laid.breaks && !(await fragments.at(planned).catch(function () { return null; }))) {
    more = false;
    laid = lay(true);
  }
  sample = laid.sample;
  dts = laid.dts;
  // The fragments give decode times from the first sample fed on and
  // composition offsets of 0 or more (engines shift a stream with negative
  // offsets by their own reckoning, or refuse negative decode times), so
  // that every engine presents the pictures at the times the plan says:
  // a picture's time in the stream is its time in the track, less the
  // first decode time fed, plus `add`. With B-frames the first picture
  // then comes a little after 0, and the page starts there. Fragments read
  // later may hold offsets further below 0 than those read so far: a file
  // whose fragments hold offsets below 0 is given room for as many as a
  // decoder reorders.
  let add = 0;
  let longest = 0;
  let streamEnd = 0;
  for (let s = first; s < last; s++) {
    add = Math.max(add, -sample.cts[s]);
    longest = Math.max(longest, sample.duration[s]);
    streamEnd = Math.max(streamEnd, pts(s) + sample.duration[s]);
  }
  if (fragments && fragments.signed() && kind.reorders) add = Math.max(add, MP4_REORDER_PICTURES * longest);
  const origin = dts[first];
  const seconds = function (time) { return (time - origin + add) / scale; };
  const start = seconds(laid.start);
  let lead = Infinity;
  for (let s = first; s < last; s++) lead = Math.min(lead, pts(s));
  const cut = span ? laid.end : Infinity;
  const end = cut < (more ? Infinity : streamEnd) ? seconds(cut) : Infinity;
  const init = mp4InitSegment(bytes, moov, trak, trackId, scale);
  const after = dts[sample.count - 1] + sample.duration[sample.count - 1];
  return {
    type: kind.type,
    offset: 0,
    scale: scale,
    // Whether pictures are fed but not shown: those the plan laid out, or
    // those the last fragment may hold past an edit's end.
    hidden: laid.hidden > 0 || (more && cut < Infinity),
    lead: seconds(lead),
    start: start,
    end: end,
    turns: mp4Turns(bytes, tkhd),
    pieces: async function* () {
      yield { init: true, bytes: init };
      const stream = { blob: blob, trackId: trackId, add: add, origin: origin, scale: scale, seconds: seconds, sequence: 1, shared: false, count: 0 };
      yield* mp4Pieces(stream, sample, dts, first, last);
      // The fragments read as the stream goes, up to the end of the edit,
      // the next one read while this one's pieces are fed. The last
      // pictures of the stream (those of the last fragment) are laid out as
      // the plan's are: nothing can fill a gap among them any more.
      let decode = after;
      let reach = laid.reach;
      // The times of the last pictures shown that went in, which pictures
      // of the next fragment may show before.
      let recent = [];
      const remember = function (part, times, from, to) {
        for (let s = from; s < to; s++) if (times[s] + part.cts[s] < cut) recent.push(times[s] + part.cts[s]);
        recent = recent.sort(function (a, b) { return a - b; }).slice(-2 * MP4_REORDER_PICTURES);
      };
      if (more) remember(sample, dts, first, last);
      // The decode times of the next fragment's samples, from `decode` on.
      const timesOf = function (part) {
        const times = new Float64Array(part.count);
        for (let s = 0; s < part.count; decode += part.duration[s++]) times[s] = decode;
        return times;
      };
      // Samples `a` (decode times `aTimes`), then `b` (`bTimes`).
      const joinTimed = function (a, aTimes, b, bTimes) {
        const times = new Float64Array(a.count + b.count);
        times.set(aTimes, 0);
        times.set(bTimes, a.count);
        return { batch: mp4JoinSamples(a, b), times: times };
      };
      let batch = more ? rest || await fragments.at(planned) : null;
      // A fragment held back to go in with the next one (see below).
      let carried = null;
      for (let i = planned, going = more; going && batch; i++) {
        let times = timesOf(batch);
        if (carried) {
          ({ batch, times } = joinTimed(carried.batch, carried.times, batch, times));
          carried = null;
        }
        for (let s = 0; s < batch.count; s++) if (times[s] + batch.cts[s] >= cut) going = false;
        // The fragments after it are read until each of its pictures is
        // followed by one and, in fragments of more than one picture, its
        // group of pictures has ended (see the plan). Where the file ends
        // first with a picture before a hole, those not handed out yet are
        // the last pictures.
        const pictures = [];
        const shown = recent.concat(cut < Infinity ? [cut] : []);
        for (let s = 0; s < batch.count; s++) {
          if (times[s] + batch.cts[s] >= cut) continue;
          pictures.push([times[s] + batch.cts[s], batch.duration[s]]);
          shown.push(times[s] + batch.cts[s]);
        }
        const group = stream.count > 1;
        const read = going ? await mp4ReadAhead(fragments, i + 1, decode, pictures, shown, cut, group) : { ahead: [], holes: false };
        let next = null;
        let from = -1;
        if (read.holes) {
          for (const following of read.ahead) ({ batch, times } = joinTimed(batch, times, following.batch, timesOf(following.batch)));
          i += read.ahead.length;
          for (let s = 0; s < batch.count; s++) if (times[s] + batch.cts[s] >= cut) going = false;
          from = mp4TailStart(batch, times, cut, shown, group);
        } else if (going) {
          next = read.ahead.length ? read.ahead[0].batch : await fragments.at(i + 1).catch(function () { return null; });
        }
        let to = batch.count;
        while (to > 0 && times[to - 1] + batch.cts[to - 1] >= cut) to--;
        // A fragment that shows nothing before the edit's end follows the last.
        let endsAfter = to < batch.count;
        if (next) {
          let shows = false;
          for (let s = 0, at = decode; s < next.count && !shows; at += next.duration[s++]) shows = at + next.cts[s] < cut;
          if (!shows) {
            next = null;
            endsAfter = true;
          }
        }
        const handOut = async function* (part, partTimes, first, last, single) {
          for (let s = first; s < last; s++) {
            if (partTimes[s] + part.cts[s] < cut) reach = Math.max(reach, partTimes[s] + part.cts[s] + Math.max(part.duration[s], laid.usual));
          }
          remember(part, partTimes, first, last);
          if (last > first) yield* mp4Pieces(stream, part, partTimes, first, last, single);
        };
        if (next) {
          // The web view's demuxer gives a fragment of one picture another
          // frame rate than one of more (see below): in fragments of more
          // than one picture, one of one goes in with the one before it,
          // and so does one whose second picture is a keyframe (the last
          // pictures of a cut file may start there, the one before going
          // in on its own).
          if ((next.count === 1 || next.sync.indexOf(1, 1) === 1) && batch.count > 1 && to === batch.count) {
            carried = { batch: batch, times: times };
          } else {
            yield* handOut(batch, times, 0, to, false);
          }
          batch = next;
          continue;
        }
        // The last pictures: laid out as the plan's are (each shown lasts
        // until the next, the one before a hole through it).
        const layout = function (first, lengths) {
          return mp4LayOut(batch, times, first, to, { from: -Infinity, to: cut, scale: scale, usual: laid.usual, before: reach, known: recent, endsAfter: endsAfter },
            unit, lengths);
        };
        if (read.holes && from >= 0) {
          // Those of a file cut inside a group of pictures go in one to a
          // fragment from the group's keyframe on, each fragment with its
          // picture's decode time in the file: a picture that lasts through
          // a hole would otherwise decode those after it later by as much,
          // past the time they show at, and the web view's demuxer gives a
          // fragment of one picture another frame rate than one of more,
          // whose lengths it averages: a change of that rate on a picture
          // that is no keyframe makes its decoder drop every picture up to
          // the next keyframe. The pictures before the keyframe go in as
          // the file has them.
          yield* handOut(batch, times, 0, from, false);
          const ending = layout(from, true);
          const part = { count: batch.count, offset: batch.offset, size: batch.size, sync: batch.sync, duration: ending.sample.duration, cts: Int32Array.from(batch.cts) };
          let late = false;
          for (let s = from; s < to; s++) {
            part.cts[s] = ending.dts[s] + ending.sample.cts[s] - times[s];
            late = late || part.cts[s] + add < 0;
          }
          if (!late) {
            yield* handOut(part, times, from, to, true);
            break;
          }
        }
        // The last fragment of a whole file, or a cut one's where no
        // keyframe is left to start those one to a fragment from: where
        // holding a gap would decode a picture after the time it shows at
        // (the plan's offsets allow for no more), or change the frame rate
        // the demuxer gives these pictures after the keyframe (see above),
        // they keep the file's lengths.
        const first = Math.max(0, from);
        const decodesInTime = function (lay) {
          for (let s = first; s < to; s++) if (lay.sample.cts[s] + add < 0) return false;
          return true;
        };
        let ending = layout(first, !read.holes);
        if (!decodesInTime(ending)) ending = layout(first, false);
        yield* handOut(ending.sample, ending.dts, first, to, false);
        batch = next;
      }
    }
  };
};

// The media pieces of samples [first, last) of `sample` (decode times
// `dts`) for the stream `stream` ({ blob, trackId, add, origin (the first
// decode time fed), seconds(time), sequence (the next fragment's number),
// shared, count (how many pictures the last fragment handed over holds) }):
// fragments of about MP4_FRAGMENT_BYTES, and the reads of the
// file that hold their samples: fragments that follow one another in the
// file share a read of up to MP4_READ_BYTES (but the stream's first, which
// the picture waits for), and the next read is made while the fragments of
// this one are made and handed over. A fragmented file's fragments read as
// the stream goes come here one by one, each with a read of its own. With
// `single`, a piece holds a fragment for each of its samples, each with
// the sample's own decode time (its length may differ from the step to
// the next decode time).
async function* mp4Pieces(stream, sample, dts, first, last, single) {
  // As the fragment gives it (see mp4Fragment).
  const pts = function (s) { return dts[s] + Math.max(sample.cts[s], -stream.add); };
  const blob = stream.blob;
  const fragments = [];
  const reads = [];
  for (let from = first; from < last;) {
    let to = from + 1;
    let size = sample.size[from];
    while (to < last && !(size >= MP4_FRAGMENT_BYTES && sample.sync[to]) && size < MP4_FRAGMENT_MAX_BYTES) size += sample.size[to++];
    const span = mp4SampleSpan(sample, from, to);
    let read = reads[reads.length - 1];
    if (span.close && read && (reads.length > 1 || stream.shared) && span.low >= read.low && span.high - read.low <= MP4_READ_BYTES) {
      read.high = Math.max(read.high, span.high);
    } else if (span.close) {
      read = { low: span.low, high: span.high, bytes: null, left: 0 };
      reads.push(read);
    } else {
      read = null;
    }
    if (read) read.left++;
    fragments.push({ from: from, to: to, size: size, read: read, next: read ? reads.length : -1 });
    from = to;
  }
  stream.shared = true;
  const take = function (read) {
    read.bytes = read.bytes || readSlice(blob, read.low, read.high);
    return read.bytes;
  };
  for (const fragment of fragments) {
    const piece = {
      size: fragment.size, start: Infinity, end: 0, decodeStart: (dts[fragment.from] - stream.origin) / stream.scale,
      decodeEnd: (dts[fragment.to - 1] + sample.duration[fragment.to - 1] - stream.origin) / stream.scale, keys: [],
      keyStart: sample.sync[fragment.from] === 1
    };
    for (let s = fragment.from; s < fragment.to; s++) {
      piece.start = Math.min(piece.start, stream.seconds(pts(s)));
      piece.end = Math.max(piece.end, stream.seconds(pts(s) + sample.duration[s]));
      if (sample.sync[s]) piece.keys.push(stream.seconds(pts(s)));
    }
    const number = stream.sequence++;
    stream.count = single ? 1 : fragment.to - fragment.from;
    piece.load = async function () {
      const read = fragment.read;
      let data;
      if (read) {
        if (fragment.next < reads.length) take(reads[fragment.next]).catch(function () {});
        const bytes = await take(read);
        data = function (s) { return bytes.subarray(sample.offset[s] - read.low, sample.offset[s] - read.low + sample.size[s]); };
      } else {
        data = await mp4ScatteredData(blob, sample, fragment.from, fragment.to);
      }
      let out;
      if (single) {
        const parts = [];
        let length = 0;
        for (let s = fragment.from; s < fragment.to; s++) {
          parts.push(mp4Fragment(sample, s, s + 1, number, stream.trackId, dts[s] - stream.origin, stream.add, data));
          length += parts[parts.length - 1].length;
        }
        out = new Uint8Array(length);
        for (let k = 0, at = 0; k < parts.length; at += parts[k++].length) out.set(parts[k], at);
      } else {
        out = mp4Fragment(sample, fragment.from, fragment.to, number, stream.trackId, dts[fragment.from] - stream.origin, stream.add, data);
      }
      if (read && --read.left === 0) {
        releaseBytes(await read.bytes);
        read.bytes = null;
      }
      return out;
    };
    yield piece;
  }
}
