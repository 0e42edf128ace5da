// Helpers for the tests of the live engine, the autopilot and the frame
// composer: a recorder of the uniforms the background pass receives in every
// frame, `host` objects as the editor sends them, control changes, and frame
// states for drawing single frames.
"use strict";

// A `host` object with the transport stopped and no levels, changed by `changes`.
function hostObject(changes) {
  return Object.assign({
    playing: false, bpm: 120, bpmKnown: false, ppq: 0, ppqKnown: false, seconds: 0, standalone: false,
    kickSerial: 0, kickEpoch: 0, sub: 0, kick: 0, high: 0, spectrum: new Array(48).fill(0),
    exportBusy: false, exportMessage: "", captureSamples: 0, captureRate: 48000, exportQueued: 0, ffmpeg: true
  }, changes || {});
}

// The level the host must report for a band level at `db` dBFS.
function amplitude(db) {
  return Math.pow(10, db / 20);
}

// Records, for every draw of the background program, the uniform values set
// for it (by name, as the shader receives them).
function recordBackground(session) {
  return session.evaluate(function () {
    // Every frame through the full program, whose uniform table is `u`.
    backgroundVariantsOff = true;
    const names = new Map();
    for (const name of Object.keys(u)) if (u[name]) names.set(u[name], name);
    names.set(shapeUniform, "shapes");
    const record = { frames: [], current: {} };
    window.__background = record;
    const wrap = function (method, pick) {
      const original = gl[method].bind(gl);
      gl[method] = function (location) {
        const name = names.get(location);
        if (name) record.current[name] = pick(Array.prototype.slice.call(arguments, 1));
        return original.apply(null, arguments);
      };
    };
    wrap("uniform1f", function (args) { return args[0]; });
    wrap("uniform2f", function (args) { return [args[0], args[1]]; });
    wrap("uniform4f", function (args) { return args.slice(0, 4); });
    wrap("uniform4fv", function (args) { return Array.from(args[0]); });
    const drawArrays = gl.drawArrays.bind(gl);
    gl.drawArrays = function () {
      if (gl.getParameter(gl.CURRENT_PROGRAM) === prog) {
        record.frames.push(Object.assign({ clock: clock, ms: lastFrame }, record.current));
      }
      return drawArrays.apply(null, arguments);
    };
  });
}

// The recorded frames since the last call.
function takeFrames(session) {
  return session.evaluate(function () {
    const frames = window.__background.frames;
    window.__background.frames = [];
    return frames;
  });
}

// Runs the page for `ms` while the editor sends `host` 30 times a second.
async function runWithHost(session, ms, host) {
  for (let t = 0; t < ms; t += 33) {
    await session.emit("host", host);
    await session.run(Math.min(33, ms - t));
  }
}

// Writes control values the way the user would leave them, without events:
// a boolean ticks a checkbox, anything else becomes the control's value.
function setControls(session, values) {
  return session.evaluate(function (entries) {
    for (const id of Object.keys(entries)) {
      const element = document.getElementById(id);
      if (element.type === "checkbox") element.checked = entries[id];
      else element.value = String(entries[id]);
    }
  }, values);
}

// Changes a control as the user does: the value, then a bubbling change event.
function changeControl(session, id, value) {
  return session.evaluate(function (args) {
    const element = document.getElementById(args[0]);
    if (element.type === "checkbox") element.checked = args[1];
    else element.value = String(args[1]);
    element.dispatchEvent(new Event("change", { bubbles: true }));
  }, [id, value]);
}

// A frame state whose background inputs are neutral (the plain picture),
// changed by `vals`; the other groups are those of the live engine.
function neutralState(session, vals, extra) {
  return session.evaluate(function (args) {
    const values = {};
    for (const key of BG_KEYS) values[key] = 0;
    values.cameraZoom = 1;
    values.autoType = -1;
    Object.assign(values, args[0]);
    return Object.assign({ vals: values, px: 0, py: 0, pvx: 0, pvy: 0, shapes: Array(48).fill(0), replay: null }, args[1] || {});
  }, [vals || {}, extra || null]);
}

// Installs page-side helpers for the layer tests: `__size(w, h)` sets both
// canvases, `__draw(S)` draws a frame state and returns the pixels of
// `output`, `__largestDifference(a, b)` compares two pixel arrays and
// `__countGlCalls(fn, context)` says how many WebGL calls `fn` made on the
// context (the page's `gl` when none is given).
function drawingHelpers() {
  window.__size = function (w, h) {
    for (const id of ["gl", "output"]) {
      document.getElementById(id).width = w;
      document.getElementById(id).height = h;
    }
  };
  window.__draw = function (S, light) {
    drawScene(S, 0.016, light || 0);
    return Array.from(paint.getImageData(0, 0, output.width, output.height).data);
  };
  window.__largestDifference = function (a, b) {
    let max = 0;
    for (let i = 0; i < a.length; i++) max = Math.max(max, Math.abs(a[i] - b[i]));
    return max;
  };
  window.__countGlCalls = function (fn, context) {
    const target = context || gl;
    let count = 0;
    const proto = Object.getPrototypeOf(target);
    const wrapped = [];
    for (const name of Object.getOwnPropertyNames(proto)) {
      const descriptor = Object.getOwnPropertyDescriptor(proto, name);
      if (typeof descriptor.value !== "function" || name === "constructor") continue;
      const original = descriptor.value;
      target[name] = function () { count++; return original.apply(target, arguments); };
      wrapped.push(name);
    }
    try {
      fn();
    } finally {
      for (const name of wrapped) delete target[name];
    }
    return count;
  };
}

module.exports = { hostObject, amplitude, recordBackground, takeFrames, runWithHost, setControls, changeControl, neutralState, drawingHelpers };
