// Added to the page by end-to-end runs before their own script: what the
// background texture holds, read back from the page's WebGL context, and
// which colour it shows.
"use strict";

// 5 x 5 pixels spread over the background texture, as [r, g, b] each; empty
// before the page has its context.
window.korvanelTextureSample = function () {
  if (!window.gl || !window.tex) return [];
  const frame = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, frame);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
  const pixels = [];
  const one = new Uint8Array(4);
  if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE) {
    for (let y = 0; y < 5; y++) {
      for (let x = 0; x < 5; x++) {
        gl.readPixels(Math.floor((x + 0.5) * iw / 5), Math.floor((y + 0.5) * ih / 5), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, one);
        pixels.push([one[0], one[1], one[2]]);
      }
    }
  }
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.deleteFramebuffer(frame);
  return pixels;
};

// Which colour of `palette` ({ name: [r, g, b] }) the pixels show: the first
// that at least `most` of them are within `tolerance` of in every channel,
// as the runners judge pictures and frames (video_clips.py); null for none.
window.korvanelColourOf = function (pixels, palette, tolerance, most) {
  for (const name in palette) {
    const colour = palette[name];
    const close = pixels.filter(function (p) {
      return Math.abs(p[0] - colour[0]) <= tolerance && Math.abs(p[1] - colour[1]) <= tolerance && Math.abs(p[2] - colour[2]) <= tolerance;
    }).length;
    if (close >= most) return name;
  }
  return null;
};
