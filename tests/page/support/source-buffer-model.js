// A stand-in for a MediaSource that behaves as the web view's does with the
// MP4 fragments the page feeds: it parses every appended init segment and
// `moof`/`mdat` pair, applies the timestamp offset, and runs the coded frame
// processing of the web view's engine on each picture: a picture whose decode
// time goes back, or jumps more than twice the longest picture, starts a new
// group (and needs a keyframe); a new picture removes those it overlaps in
// presentation (within the engine's millisecond of tolerance once a group
// has begun), a keyframe removes what follows it in decode order up to the
// next keyframe, and every picture removed takes with it what was decoded
// after it up to the next keyframe. `remove(start, end)` removes as the
// engine does. Nothing is decoded: each picture keeps its place and a key
// made of its bytes, so a test can tell which picture of the file it is.
//
// Two things the web view's demuxer and decoder do on the way are kept too:
// a `trun` with composition offsets below 0 has all its pictures moved
// later by the lowest (the demuxer's own shift), and each fragment gives
// the track a frame rate (unknown for a fragment of one picture, else
// from the mean length of its pictures but the first): when it changes,
// the decoder is told of new caps and drops every picture up to the next
// keyframe (`undecoded`), though the buffer holds them.
//
// `installSourceBufferModel` runs in the page (passed to `evaluate`) and
// defines `window.ModelMediaSource` and `window.modelVideoElement(source)`,
// an element for the feed to follow: its `currentTime` and `paused` are the
// test's, `buffered` is the model's, and `tick()` reports progress.
"use strict";

function installSourceBufferModel() {
  const u32 = function (b, at) { return ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0; };
  const boxes = function (b, start, end) {
    const found = [];
    for (let at = start; at + 8 <= end;) {
      const size = u32(b, at);
      if (size < 8 || at + size > end) throw new Error("model: box size at " + at);
      found.push({ type: String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]), body: at + 8, end: at + size });
      at += size;
    }
    return found;
  };
  const child = function (b, box, type) { return boxes(b, box.body, box.end).find(function (c) { return c.type === type; }); };
  const hex = function (bytes) { return Array.from(bytes, function (v) { return v.toString(16).padStart(2, "0"); }).join(""); };
  // What tells one picture of the file from another: its size and bytes.
  const keyOf = function (data) {
    return data.length + ":" + hex(data.subarray(0, 12)) + ":" + hex(data.subarray(Math.max(0, data.length - 12)));
  };
  const TOLERANCE = 0.001;

  class Ranges {
    constructor(list) { this.list = list; }
    get length() { return this.list.length; }
    start(i) { return this.list[i][0]; }
    end(i) { return this.list[i][1]; }
  }

  class ModelSourceBuffer extends EventTarget {
    constructor() {
      super();
      this.updating = false;
      this.timestampOffset = 0;
      this.scale = 0;
      this.frames = [];        // every picture taken, with `lost` once removed
      this.dropped = [];       // pictures dropped for want of a keyframe
      this.offsets = [];       // the timestamp offsets appends were made with
      this.group = null;       // the coded frame group: lastDts, greatest, highestEnd
      this.needKey = true;
      this.rate = 0;           // the frame rate the decoder was last told of (0: unknown)
      this.decoderWaits = false;
    }
    held() {
      return this.frames.filter(function (f) { return !f.lost; });
    }
    get buffered() {
      const spans = this.held().map(function (f) { return [f.pts, f.pts + f.dur]; }).sort(function (a, b) { return a[0] - b[0]; });
      const merged = [];
      for (const span of spans) {
        const last = merged[merged.length - 1];
        if (last && span[0] <= last[1] + TOLERANCE) last[1] = Math.max(last[1], span[1]);
        else merged.push(span.slice());
      }
      return new Ranges(merged);
    }
    byDecode() {
      return this.held().sort(function (a, b) { return a.dts - b.dts || a.pts - b.pts; });
    }
    // `frames` and, in decode order, everything from the first of them up
    // to the keyframe after the last; for a picture being added (`from`),
    // also what lies in decode order between it and the first of them.
    lose(frames, why, from) {
      if (!frames.length) return;
      const order = this.byDecode();
      const places = frames.map(function (f) { return order.indexOf(f); });
      const first = Math.min.apply(null, places);
      let end = Math.max.apply(null, places) + 1;
      while (end < order.length && !order[end].sync) end++;
      const marked = order.slice(first, end);
      if (from) for (const f of order) if (f.dts > from.dts && f.dts < order[first].dts) marked.push(f);
      for (const f of marked) f.lost = why;
    }
    take(frame) {
      const g = this.group;
      if (g && (frame.dts < g.lastDts || (g.greatest !== null && frame.dts - g.lastDts > 2 * g.greatest))) {
        this.group = null;
        this.needKey = true;
        return this.take(frame);
      }
      if (this.needKey) {
        if (!frame.sync) {
          this.dropped.push(frame);
          return;
        }
        this.needKey = false;
      }
      const held = this.held();
      const erased = [];
      const end = frame.pts + frame.dur;
      if (!this.group) {
        for (const f of held) {
          if ((f.pts <= frame.pts && frame.pts < f.pts + f.dur && frame.pts < f.pts + 1e-6) || (f.pts >= frame.pts && f.pts < end)) erased.push(f);
        }
      }
      if (frame.sync) {
        const after = this.byDecode().filter(function (f) { return f.dts > frame.dts || (f.dts === frame.dts && f.pts > frame.pts); });
        if (after.length && !after[0].sync) erased.push(after[0]);
      }
      if (this.group && this.group.highestEnd - TOLERANCE <= frame.pts) {
        const from = this.group.highestEnd;
        const to = end - TOLERANCE;
        for (const f of held) if (to > from && f.pts >= from && f.pts < to) erased.push(f);
      }
      this.lose(erased, "overlap", frame);
      if (this.decoderWaits && frame.sync) this.decoderWaits = false;
      frame.undecoded = this.decoderWaits;
      this.frames.push(frame);
      const group = this.group || (this.group = { lastDts: null, greatest: null, highestEnd: -Infinity });
      if (group.lastDts !== null) group.greatest = Math.max(group.greatest || 0, frame.dur, frame.dts - group.lastDts);
      group.lastDts = frame.dts;
      group.highestEnd = Math.max(group.highestEnd, end);
    }
    parse(b) {
      for (const top of boxes(b, 0, b.length)) {
        if (top.type === "moov") {
          const mdhd = child(b, child(b, child(b, top, "trak"), "mdia"), "mdhd");
          this.scale = u32(b, mdhd.body + (b[mdhd.body] === 1 ? 20 : 12));
        } else if (top.type === "moof") {
          const traf = child(b, top, "traf");
          const tfdt = child(b, traf, "tfdt");
          const trun = child(b, traf, "trun");
          let decode = b[tfdt.body] === 1 ? u32(b, tfdt.body + 4) * 4294967296 + u32(b, tfdt.body + 8) : u32(b, tfdt.body + 4);
          const flags = u32(b, trun.body) & 0xffffff;
          if ((flags & 0xf05) !== 0xf01) throw new Error("model: a trun the page does not write");
          const count = u32(b, trun.body + 4);
          let data = top.body - 8 + u32(b, trun.body + 8);
          let lengths = 0;
          let shift = 0;
          for (let i = 0; i < count; i++) {
            if (i > 0) lengths += u32(b, trun.body + 12 + i * 16);
            if (b[trun.body] === 1) shift = Math.max(shift, -(u32(b, trun.body + 24 + i * 16) | 0));
          }
          const rate = count < 2 ? 0 : lengths / (count - 1);
          if (Math.abs(rate - this.rate) > 0.001 * Math.max(rate, this.rate)) this.decoderWaits = true;
          this.rate = rate;
          for (let i = 0; i < count; i++) {
            const at = trun.body + 12 + i * 16;
            const duration = u32(b, at);
            const size = u32(b, at + 4);
            const sync = !(u32(b, at + 8) & 0x10000);
            const cts = (b[trun.body] === 1 ? u32(b, at + 12) | 0 : u32(b, at + 12)) + shift;
            const offset = this.timestampOffset;
            this.take({
              dts: decode / this.scale + offset, pts: (decode + cts) / this.scale + offset, dur: duration / this.scale, sync: sync,
              key: keyOf(b.subarray(data, data + size)), lost: null
            });
            decode += duration;
            data += size;
          }
          if (this.offsets[this.offsets.length - 1] !== this.timestampOffset) this.offsets.push(this.timestampOffset);
        }
      }
    }
    finish() {
      const self = this;
      this.updating = true;
      setTimeout(function () {
        self.updating = false;
        self.dispatchEvent(new Event("updateend"));
      }, 0);
    }
    appendBuffer(data) {
      if (this.updating) throw new Error("model: append while updating");
      this.parse(new Uint8Array(data.buffer ? data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) : data));
      this.finish();
    }
    remove(start, end) {
      if (this.updating) throw new Error("model: remove while updating");
      this.lose(this.held().filter(function (f) { return f.pts >= start && f.pts < end; }), "remove");
      this.finish();
    }
  }

  class ModelMediaSource extends EventTarget {
    constructor() {
      super();
      this.readyState = "closed";
      this.duration = NaN;
      this.sourceBuffers = [];
    }
    open() {
      this.readyState = "open";
      this.dispatchEvent(new Event("sourceopen"));
    }
    addSourceBuffer() {
      const buffer = new ModelSourceBuffer();
      this.sourceBuffers.push(buffer);
      return buffer;
    }
    endOfStream() {
      this.readyState = "ended";
    }
  }

  window.ModelMediaSource = ModelMediaSource;
  window.modelVideoElement = function (source) {
    const el = new EventTarget();
    el.currentTime = 0;
    el.paused = false;
    Object.defineProperty(el, "buffered", {
      get: function () { return source.sourceBuffers.length ? source.sourceBuffers[0].buffered : new Ranges([]); }
    });
    el.tick = function () { el.dispatchEvent(new Event("timeupdate")); };
    return el;
  };
}

module.exports = { installSourceBufferModel };
