// A video's picture on its way into the background texture for a render.
// The web view's player drops the pixels of its picture when its decoder
// is flushed (a seek, or a MediaSource feed that replaces what it had
// queued) and keeps only the picture's size until it decodes the next one;
// an upload in that moment paints nothing and comes out transparent black.
// A video's picture is always opaque: the frame goes into a stage texture
// and on into the background texture only when its centre pixel reads
// opaque, so that a render can tell and ask the player again. (A read-back
// holds the page up, so the pictures of a playing video go in directly.)

// { texture, frame } once made; { failed: true } where the stage cannot be
// made (then pictures go in unchecked, as before); null before first use.
var videoStage = null;

onContextRestored(function () {
  if (videoStage && !videoStage.failed) videoStage = null;
});

function videoStageMade() {
  if (videoStage) return videoStage.failed ? null : videoStage;
  const texture = gl.createTexture();
  const frame = gl.createFramebuffer();
  if (!texture || !frame) {
    if (texture) gl.deleteTexture(texture);
    if (frame) gl.deleteFramebuffer(frame);
    videoStage = gl.isContextLost() ? null : { failed: true };
    return null;
  }
  // Never sampled (read back and copied only), so it needs no filtering.
  videoStage = { texture: texture, frame: frame };
  return videoStage;
}

// Whether `texture` (`w` x `h`) holds a picture: its centre pixel is not
// fully transparent. Null where no framebuffer can read it.
var videoProbePixel = new Uint8Array(4);
var videoNoPixel = new Uint8Array(4);
function videoTextureHasPicture(texture, frame, w, h) {
  gl.bindFramebuffer(gl.FRAMEBUFFER, frame);
  try {
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
    if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return null;
    videoProbePixel.fill(0);
    gl.readPixels(Math.floor(w / 2), Math.floor(h / 2), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, videoProbePixel);
    return videoProbePixel[3] !== 0;
  } finally {
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  }
}

// Puts the video picture `source` (`w` x `h`) into the background texture
// as `upload()` does, but only when it is a picture; false when the texture
// kept what it had. Where the stage cannot be read, as `upload()` does.
function uploadVideoPicture(source, w, h) {
  if (!gl || gl.isContextLost() || !(w > 0 && h > 0)) return false;
  const stage = videoStageMade();
  if (!stage) {
    upload(source, w, h);
    return true;
  }
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, stage.texture);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  // Emptied first: an upload the player refuses leaves the stage as it
  // was, and that must not pass for this picture.
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, videoNoPixel);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, source);
  let taken = false;
  const picture = videoTextureHasPicture(stage.texture, stage.frame, w, h);
  if (picture === null) {
    upload(source, w, h);
    return true;
  }
  if (picture) {
    // The stage as it is, rows and all, copied on the GPU: the frame is not
    // read from the player a second time.
    gl.bindFramebuffer(gl.FRAMEBUFFER, stage.frame);
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.copyTexImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 0, 0, w, h, 0);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    iw = w;
    ih = h;
    taken = true;
  }
  gl.bindTexture(gl.TEXTURE_2D, tex);
  return taken;
}
