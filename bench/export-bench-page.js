// Placed before the end-to-end export driver by run_export_bench.py: once the
// export is saved, times single steps of the render in the real web view at
// the export size: one frame drawn by the composer (to its read-back), one
// JPEG encoding, and one 1.5 MB chunk through the real bridge (the idle
// exporter refuses it at once, so this is the page's and the bridge's part).
// Results go to the console as "korvanel-bench: " lines.
(function () {
  "use strict";
  var measured = false;

  async function measure() {
    var size = exportSize();
    var S = unpackState(packState(buildFrameState(cameraDrift(0.016), 0, { scene: null, progress: 0, mix: 0, local: 0 }, { type: 0, mix: 0 })));
    for (var id of ["gl", "output"]) {
      document.getElementById(id).width = size[0];
      document.getElementById(id).height = size[1];
    }
    rendering = true;
    var a = performance.now();
    for (var i = 0; i < 5; i++) {
      drawScene(S, 1 / 30, 0);
      paint.getImageData(0, 0, 1, 1);
    }
    var drawMs = (performance.now() - a) / 5;
    var bytes = 0;
    var b = performance.now();
    for (var k = 0; k < 5; k++) {
      var blob = await new Promise(function (resolve) { output.toBlob(resolve, "image/jpeg", 0.92); });
      bytes += blob.size;
    }
    var encodeMs = (performance.now() - b) / 5;
    var big = new Blob([new Uint8Array(1500000)]);
    var c = performance.now();
    for (var n = 0; n < 3; n++) await sendChunk(big, 0).catch(function () {});
    var sendMsPerMB = (performance.now() - c) / 3 / 1.5;
    rendering = false;
    setFormat();
    console.log("korvanel-bench: " + JSON.stringify({ size: size, drawMs: drawMs, encodeMs: encodeMs, imageBytes: bytes / 5, sendMsPerMB: sendMsPerMB }));
  }

  on("host", function (v) {
    if (measured || rendering || v.exportBusy || String(v.exportMessage).indexOf("Saved: ") !== 0) return;
    measured = true;
    measure().catch(function (error) { console.log("korvanel-bench: failed " + error); });
  });
})();
