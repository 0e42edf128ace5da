// Page state that several areas read and write. It is declared once, here;
// the areas named beside each entry assign it but never declare it again.

// The latest `host` telemetry object and when it arrived (performance.now()).
// Written by the bridge's host listener, read by the live engine and others.
var host = { playing: false, bpm: 120, bpmKnown: false, ppqKnown: false, ppq: 0, seconds: 0, sub: 0, kick: 0, high: 0, exportBusy: false };
var hostReceived = performance.now();

// Export flags: a live recording runs / the offline renderer draws.
// Set by the offline recorder.
var recording = false;
var rendering = false;

// Restore handshake: a restore is being applied; restore arrived or 8 s passed
// since uiReady (always true in the browser preview); the 8 s timer.
var restoring = false;
var uiRestored = !native;
var restoreTimer = null;

// The autopilot's seed, persisted with the page settings.
var planSeed = 415271;

// Embedded background and logo pictures as data URLs ("" when none).
var imageData = "";
var logoData = "";

// Strobe arming, read by the live engine: armed while the strobe control was
// switched on by the user or the processor, disarmed by Escape and by a lost
// graphics context; burstStart is the clock time of the running burst.
var armed = false;
var burstStart = -10;

// Identifiers whose change rebuilds the autopilot plan.
var REBUILD_IDS = new Set([
  "style", "density", "grid",
  "sceneEcho", "scenePortal", "sceneMirror", "sceneScan", "sceneTiles", "sceneKaleido",
  "sceneCube", "sceneTunnel", "sceneShock", "sceneGlitch", "sceneMosaic", "sceneBulge"
]);

// Runs the autopilot's plan rebuild once the autopilot exists.
function rebuildPlan() {
  if (typeof rebuild === "function") rebuild();
}
