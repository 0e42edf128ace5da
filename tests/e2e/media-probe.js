// Added to the page by the media end-to-end program and benchmark only, after
// texture-sample.js. It
// does what a user's file choice does (the chosen file lands in a file input,
// which reports a change) and reports what the page shows: the background
// medium, its clock, the status line, the embedded pictures and a sample of
// the background texture's pixels.
"use strict";
(function () {
  const backend = window.__JUCE__.backend;
  let textureUploads = 0;
  const consoleErrors = [];
  const consoleError = console.error;
  console.error = function () {
    consoleErrors.push(Array.from(arguments).map(String).join(" "));
    return consoleError.apply(console, arguments);
  };

  function countUploads() {
    if (!window.gl || gl.__counted) return;
    const texImage2D = gl.texImage2D.bind(gl);
    gl.texImage2D = function () {
      textureUploads++;
      return texImage2D.apply(null, arguments);
    };
    gl.__counted = true;
  }

  function choose(input, file) {
    countUploads();
    const transfer = new DataTransfer();
    transfer.items.add(file);
    const element = document.getElementById(input);
    element.files = transfer.files;
    element.dispatchEvent(new Event("change", { bubbles: true }));
  }

  function bytesOf(base64) {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  backend.addEventListener("probeChoose", function (choice) {
    choose(choice.input, new File([bytesOf(choice.data)], choice.name, { type: choice.type }));
  });

  // An MP4 (`data`) padded to `size` bytes with a trailing "free" box, which
  // players skip: a large video made without sending its bytes.
  backend.addEventListener("probeChoosePadded", function (choice) {
    const head = bytesOf(choice.data);
    const box = new Uint8Array(8);
    new DataView(box.buffer).setUint32(0, choice.size - head.length);
    box.set([102, 114, 101, 101], 4);
    choose(choice.input, new File([head, box, new Uint8Array(choice.size - head.length - 8)], choice.name, { type: choice.type }));
  });

  backend.addEventListener("probeReport", function (request) {
    countUploads();
    const m = window.media;
    backend.emitEvent("command", {
      type: "probeReport",
      serial: request.serial,
      restored: window.uiRestored === true,
      kind: m ? m.kind : "",
      mediaTime: typeof mediaTimeNow === "function" ? mediaTimeNow() : -2,
      playing: Boolean(m && m.kind === "video" && !m.el.paused),
      frameCallbacks: Boolean(m && m.frameCallbacks),
      element: m && m.kind === "video" ? [m.el.currentTime, m.el.readyState, m.el.networkState, m.el.duration, m.el.seeking, m.el.ended, m.still] : [],
      clock: window.clock,
      status: document.getElementById("status").textContent,
      picture: [window.iw, window.ih],
      imageData: (window.imageData || "").slice(0, 15),
      logoData: (window.logoData || "").slice(0, 15),
      loadedRev: window.loadedRev,
      uploading: typeof mediaUploadBusy === "function" && mediaUploadBusy(),
      textureUploads: textureUploads,
      consoleErrors: consoleErrors.slice(-5),
      texture: korvanelTextureSample()
    });
  });
})();
