// Tools for the tests of the 2D layers that draw from the frame state alone,
// installed into the page next to those of layers.js: an effect record from
// the controls' defaults, a count of the calls a layer makes to page
// functions, and a frame drawn by the live loop compared with the same frame
// state drawn again later, as a replay of a recording would.
"use strict";

function installStateTools(session) {
  return session.evaluate(function () {
    window.__states = {
      // The effect record as the live engine builds it from the controls'
      // defaults, changed by `changes`.
      fx4(changes) {
        return Object.assign(fxBuild(), { now: 10, kn: 0, k0: -99, k1: -99, k2: -99, k3: -99, kick: 0 }, changes || {});
      },
      // Runs `fn` and counts the calls it makes to each named page function
      // ("hash1"), method of `paint` ("paint.fillRect") or method of any 2D
      // context ("ctx.rect"); the numbers each call was given are kept in
      // `counts.args[name]`.
      calls(names, fn) {
        const counts = { args: {} };
        const restore = [];
        for (const name of names) {
          counts[name] = 0;
          counts.args[name] = [];
          const dot = name.indexOf(".");
          const owner = dot < 0 ? window : name.slice(0, dot) === "paint" ? paint : CanvasRenderingContext2D.prototype;
          const key = dot < 0 ? name : name.slice(dot + 1);
          const original = owner[key];
          owner[key] = function () {
            counts[name]++;
            if (counts.args[name].length < 64) counts.args[name].push(Array.prototype.slice.call(arguments, 0, 2));
            return original.apply(this, arguments);
          };
          restore.push(function () { owner[key] = original; });
        }
        try {
          fn();
        } finally {
          for (const undo of restore) undo();
        }
        return counts;
      },
      // Drives the live loop by hand for `frames` frames (kicks on the frame
      // numbers in `kicks`) with the controls set to `controls` and only the
      // layer `label` drawing, on the test picture (W x H). Returns the
      // picture the live loop drew on frame `at` and the same frame state,
      // copied as a recording would log it, drawn again on the test picture
      // after the loop ran on.
      liveAndReplayed(a) {
        const gate = window.__KorvanelFrameGate;
        const schedule = gate.schedule;
        gate.schedule = function () { return 0; };
        const entries = LAYER_2D_SLOTS.map(function (slot) { return slot.entry; });
        try {
          for (const id of Object.keys(a.controls)) {
            const element = $(id);
            if (element.type === "checkbox") element.checked = a.controls[id];
            else element.value = String(a.controls[id]);
          }
          host = Object.assign({}, host, {
            playing: true, bpm: 124, bpmKnown: true, sub: 0.3, high: 0.05, kick: 0.3,
            spectrum: Array.from({ length: 48 }, function (_, i) { return 0.2 + 0.6 * Math.abs(Math.sin(i / 4)); })
          });
          let captured = null;
          for (const slot of LAYER_2D_SLOTS) {
            if (slot.label === a.label) continue;
            slot.entry = function () { return null; };
          }
          LAYER_2D_SLOTS[0].entry = function () {
            return function (S) {
              __layers.picture(a.size[0], a.size[1]);
              captured = JSON.parse(JSON.stringify(S));
            };
          };
          let ms = lastFrame;
          let live = null;
          for (let i = 0; i < a.frames; i++) {
            ms += 1000 / 60;
            hostReceived = ms;
            if (a.kicks.includes(i)) trigger();
            frame(ms);
            if (i === a.at) live = { state: captured, fingerprint: __layers.fingerprint() };
          }
          LAYER_2D_SLOTS.forEach(function (slot, i) { slot.entry = entries[i]; });
          __layers.picture(a.size[0], a.size[1]);
          __layers.run(a.entry, live.state);
          return { live: live.fingerprint, replayed: __layers.fingerprint(), changed: __layers.changes(0).count };
        } finally {
          LAYER_2D_SLOTS.forEach(function (slot, i) { slot.entry = entries[i]; });
          gate.schedule = schedule;
          gate.schedule(frame);
        }
      }
    };
  });
}

module.exports = { installStateTools };
