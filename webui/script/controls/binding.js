// Parameter binding: each of the 316 parameter controls is the page's copy of
// its parameter. The user's changes go to the processor as parameterSet (with
// one change gesture per slider drag); the processor's values, which are
// authoritative, come back with every `host` event and parameterSnapshot and
// are written into the controls unless the user is dragging that control or
// changed it within the last 180 ms.

var USER_CHANGE_GUARD_MS = 180;
var uiGestures = new Set();
var uiPending = new Map();

// One entry per catalogue parameter whose control exists: { id, element,
// written, shown }: the processor value written last and what the control
// showed right after, so an unchanged value costs no write (writing a range
// input is the expensive part of a `host` event).
var parameterControls = [];

function valueOfControl(element) {
  if (element.type === "checkbox") return element.checked;
  if (element.tagName === "SELECT") return element.value;
  return Number(element.value);
}

function shownValue(element) {
  return element.type === "checkbox" ? element.checked : element.value;
}

function publishParameter(id, element) {
  uiPending.set(id, performance.now());
  send("parameterSet", { id: id, value: valueOfControl(element), gesture: !uiGestures.has(id) });
}

function endGestures() {
  for (const id of uiGestures) send("parameterGesture", { id: id, begin: false });
  uiGestures.clear();
}

function setStrobeArmed(on) {
  armed = on;
  if (!on) burstStart = -10;
}

function bindParameterControl(spec, element) {
  const id = spec.id;
  element.title = "VST3 automation: " + spec.name;
  const isRange = element.type === "range";
  const isNumber = element.type === "number";
  if (isRange) {
    element.addEventListener("pointerdown", function () {
      if (uiGestures.has(id)) return;
      uiGestures.add(id);
      send("parameterGesture", { id: id, begin: true });
    });
  }
  const publish = function () {
    publishParameter(id, element);
  };
  if (isRange || isNumber) element.addEventListener("input", publish);
  if (!isRange) element.addEventListener("change", publish);
  parameterControls.push({ id: id, element: element, written: undefined, shown: undefined });
}

function applyParameterSnapshot(values) {
  if (!values || typeof values !== "object") return;
  const now = performance.now();
  let plan = false;
  for (const control of parameterControls) {
    const id = control.id;
    if (!Object.prototype.hasOwnProperty.call(values, id) || uiGestures.has(id)) continue;
    const changedAt = uiPending.get(id);
    if (changedAt !== undefined && now - changedAt < USER_CHANGE_GUARD_MS) continue;
    const element = control.element;
    const value = values[id];
    if (value === control.written && shownValue(element) === control.shown) continue;
    const before = valueOfControl(element);
    writeControl(element, value);
    control.written = value;
    control.shown = shownValue(element);
    if (valueOfControl(element) === before) continue;
    if (REBUILD_IDS.has(id)) plan = true;
    if (id === "strobe") setStrobeArmed(element.checked);
  }
  if (plan) rebuildPlan();
}

for (const spec of PARAM_SPECS) {
  const element = document.getElementById(spec.id);
  if (element) bindParameterControl(spec, element);
}

window.addEventListener("pointerup", endGestures);
window.addEventListener("pointercancel", endGestures);
window.addEventListener("blur", endGestures);

wire("strobe", "change", function () {
  burstStart = -10;
  armed = $("strobe").checked;
});

// Escape switches the strobe off at once, also when it already is.
window.addEventListener("keydown", function (event) {
  if (event.key !== "Escape") return;
  uiPending.set("strobe", performance.now());
  send("parameterSet", { id: "strobe", value: false, gesture: true });
  $("strobe").checked = false;
  setStrobeArmed(false);
});

on("host", function (v) {
  if (v) applyParameterSnapshot(v.parameters);
});

on("parameterSnapshot", function (values) {
  uiPending.clear();
  endGestures();
  applyParameterSnapshot(values);
  save();
});
