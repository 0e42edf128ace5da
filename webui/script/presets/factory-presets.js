// The preset bar: the factory presets of FACTORY_PRESETS, applied by the
// processor (it resets every parameter to its default, sets the preset's
// values and answers with parameterSnapshot, which brings them into the
// controls), preset files through the native dialogs, and the reset to the
// defaults. Presets change parameters only: media and page settings stay.

var PRESET_BAR_BUTTONS = ["applyFactory", "savePreset", "loadPreset", "resetAll"];

// The preset chosen in the select; the first one when its value is no index.
function chosenFactoryPreset() {
  const index = Number($("factoryPreset").value);
  return (Number.isInteger(index) && FACTORY_PRESETS[index]) || FACTORY_PRESETS[0];
}

// Values that are about to be replaced as a whole: open drags end, and the
// user's recent changes no longer hold the processor's answer back.
function releaseUserChanges() {
  endGestures();
  uiPending.clear();
}

function presetBarLocked() {
  return recording || rendering;
}

wire("applyFactory", "click", function () {
  if (presetBarLocked()) return;
  releaseUserChanges();
  send("applyPreset", { parameters: chosenFactoryPreset().parameters });
});

wire("savePreset", "click", function () {
  if (presetBarLocked()) return;
  send("savePreset");
});

wire("loadPreset", "click", function () {
  if (presetBarLocked()) return;
  releaseUserChanges();
  send("loadPreset");
});

wire("resetAll", "click", function () {
  if (presetBarLocked()) return;
  const question = tr("Reset creative parameters to defaults?\nImages and the logo stay as they are.",
    "Kreative Parameter auf Standardwerte zurücksetzen?\nBilder und Logo bleiben, wie sie sind.");
  if (!window.confirm(question)) return;
  releaseUserChanges();
  send("resetParameters");
});

addRecordingLock(function (on) {
  for (const id of PRESET_BAR_BUTTONS) $(id).disabled = on;
});
