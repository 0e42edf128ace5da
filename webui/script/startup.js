// The page's one script. Two page globals exist before anything else; then
// every area of the page sets itself up in manifest order inside one protected
// block, so a failure anywhere ends start-up with a visible error instead of a
// half-wired page. The frame gate holds back the first animation frame until
// start-up has finished, whatever happened.
window.KorvanelGranules = { blend: 0, spread: 0, velocity: 0, render: null };
window.__KorvanelFrameGate = (function () {
  const gate = { ready: false, pending: null };
  gate.schedule = function (callback) {
    if (!gate.ready) {
      gate.pending = callback;
      return undefined;
    }
    return requestAnimationFrame(callback);
  };
  gate.release = function () {
    gate.ready = true;
    const pending = gate.pending;
    gate.pending = null;
    if (pending) requestAnimationFrame(pending);
  };
  return gate;
})();

try {
{{slot:areas}}
} catch (error) {
  window.KorvanelGranules.blend = 0;
  window.KorvanelGranules.render = null;
  console.error("Korvanel startup failure", error);
  const status = document.getElementById("status");
  if (status) status.textContent = "Korvanel startup error: " + (error && error.message ? error.message : String(error));
} finally {
  window.__KorvanelFrameGate.release();
}
