// A video's frames on their way into the background texture: turned upright
// where they need it, and left out where the player had no picture to give.
//
// Phones store a portrait video as landscape pictures plus a rotation in the
// track header, and some ways of feeding a video to the web view lose that
// rotation: such frames are turned here. And the web view's player drops the
// pixels of its picture when its decoder is flushed (a seek, or a
// MediaSource feed that replaces what it had queued), keeping only the
// picture's size until it decodes the next one: an upload in that moment
// comes out transparent black, a black flash in the background. A video's
// picture is always opaque, so a frame whose centre is transparent is no
// picture, and the texture keeps the one it had.
//
// Both are one draw: the frame goes into a scratch texture, and a quad drawn
// into the background texture through a framebuffer samples it with turned
// coordinates, or draws nothing where the frame's centre is transparent. No
// pixel of a playing video's frames is read back, which would hold the page
// up at every picture; only a frame that would size the texture anew (which
// empties it) is, and a render's, which must know to ask the player again.
// Both textures keep `upload()`'s convention (rows flipped on upload, so a
// picture's top row is the texture's last row), so the quad only turns
// picture coordinates; every texel centre of the target samples a texel
// centre of the frame, which keeps the frame's pixels as they are.
// Where the pass cannot be made, the frame is drawn turned onto a 2D canvas
// and uploaded from there, or uploaded as it is when it needs no turn, and
// goes in unchecked. Nothing is made before the first video frame.

var VIDEO_FRAME_VS = [
  "attribute vec2 a;",
  "uniform mat2 turn;",
  "uniform vec2 shift;",
  "varying vec2 v;",
  "void main() {",
  "  v = turn * (a * 0.5 + 0.5) + shift;",
  "  gl_Position = vec4(a, 0.0, 1.0);",
  "}"
].join("\n");

// High precision where there is any: at medium precision the coordinates of
// a picture over about a thousand pixels wide miss their texel centres.
var VIDEO_FRAME_FS = [
  "#ifdef GL_FRAGMENT_PRECISION_HIGH",
  "precision highp float;",
  "#else",
  "precision mediump float;",
  "#endif",
  "uniform sampler2D frame;",
  "varying vec2 v;",
  "void main() {",
  "  if (texture2D(frame, vec2(0.5)).a == 0.0) discard;",
  "  gl_FragColor = texture2D(frame, v);",
  "}"
].join("\n");

// Per quarter turn clockwise (none first), the frame's coordinates (y up) of
// the upright picture's point u: turn * u + shift, the matrix by columns. One turn shows
// the frame's left edge along the top, so u = (x, y) samples (1 - y, x).
var VIDEO_TURNS = [
  { turn: [1, 0, 0, 1], shift: [0, 0] },
  { turn: [0, 1, -1, 0], shift: [1, 0] },
  { turn: [-1, 0, 0, -1], shift: [1, 1] },
  { turn: [0, -1, 1, 0], shift: [0, 1] }
];

// The pass once made ({ program, at, scratch, frame, target, width, height }),
// or { failed: true } after it could not be made; null before the first
// video frame.
var videoFramePass = null;
var videoTurnCanvas = null;        // the 2D canvas of the fallback, made on first use

// A restored context has none of the pass's objects; it is made again on the
// next video frame.
onContextRestored(function () {
  if (videoFramePass && !videoFramePass.failed) videoFramePass = null;
});

// Puts the video frame `source` (a video, or a canvas or image standing in
// for one, whose picture is `width` x `height` as decoded) into the
// background texture turned by `turns` quarter turns clockwise, and makes
// `iw` x `ih` the upright size (`height` x `width` for an odd number of
// turns); a frame with no picture leaves the texture as it was. Any integer
// counts modulo 4. Without a size the source's own is taken. With `checked`
// the frame is read back first, and false says the texture kept what it
// had; without, true can also mean that the draw left the frame out.
function uploadVideoFrame(source, width, height, turns, checked) {
  const quarter = ((turns | 0) % 4 + 4) % 4;
  if (!gl || gl.isContextLost()) return false;
  const w = width || source.naturalWidth || source.videoWidth || source.width;
  const h = height || source.naturalHeight || source.videoHeight || source.height;
  if (!(w > 0 && h > 0)) return false;
  const uw = quarter === 2 || quarter === 0 ? w : h;
  const uh = quarter === 2 || quarter === 0 ? h : w;
  const pass = videoFramePassMade();
  const drawn = pass ? videoFrameDraw(pass, source, quarter, w, h, uw, uh, checked) : null;
  if (drawn !== null) return drawn;
  if (quarter === 0) upload(source, w, h);
  else videoTurnOnCanvas(source, w, h, quarter, uw, uh);
  return true;
}

// The pass, made on first use; null when it cannot be made (or while the
// context is lost, which is no failure: it is made once the context is back).
function videoFramePassMade() {
  if (videoFramePass) return videoFramePass.failed ? null : videoFramePass;
  const made = {};
  try {
    made.program = linked(VIDEO_FRAME_VS, VIDEO_FRAME_FS, "a", attr);
    made.at = { turn: gl.getUniformLocation(made.program, "turn"), shift: gl.getUniformLocation(made.program, "shift") };
    gl.useProgram(made.program);
    gl.uniform1i(gl.getUniformLocation(made.program, "frame"), 0);
    made.scratch = gl.createTexture();
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, made.scratch);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    // Every texel centre of the target samples a texel centre of the
    // frame, so the nearest texel is the exact one, and cheapest.
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    made.frame = gl.createFramebuffer();
    if (!made.scratch || !made.frame) throw new Error("no texture or framebuffer");
    made.target = null;
    made.width = 0;
    made.height = 0;
    videoFramePass = made;
    return made;
  } catch (error) {
    videoFramePassDrop(made);
    if (gl.isContextLost()) return null;
    videoFramePassFailed(error);
    return null;
  } finally {
    granuleRestore();
  }
}

// Draws the turned frame (`w` x `h` as decoded) into the background
// texture, sized `uw` x `uh` anew when the texture holds another size. A
// frame that would size it anew is read back first, as is every `checked`
// one: sizing the texture empties it, and an empty frame must not take the
// picture it had. False when a frame read back had no picture (the
// texture is as it was), true once drawn; null when the framebuffer cannot
// take the texture: the pass is dropped for good.
function videoFrameDraw(pass, source, quarter, w, h, uw, uh, checked) {
  let complete = true;
  try {
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, pass.scratch);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    // `iw` x `ih` is the size of whatever the texture was last given, by
    // `upload()` or by this pass; the framebuffer is checked whenever the
    // texture it draws into was sized anew.
    const sized = iw !== uw || ih !== uh;
    // An upload the player refuses leaves the scratch as it was. A frame
    // that is read back empties it first, so that an earlier frame cannot
    // pass for this one; a playing video's other frames would at worst
    // draw their own frame before, already in the texture, and are spared
    // the emptying, which makes the scratch's storage anew each time.
    if (sized || checked) gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, videoNoPixel);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, source);
    if (sized || checked) {
      // The read-back takes the framebuffer: the texture is put back on it.
      pass.target = null;
      if (videoTextureHasPicture(pass.scratch, pass.frame, w, h) === false) return false;
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, pass.frame);
    if (pass.target !== tex || pass.width !== uw || pass.height !== uh) {
      if (sized) {
        gl.bindTexture(gl.TEXTURE_2D, tex);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, uw, uh, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
        gl.bindTexture(gl.TEXTURE_2D, pass.scratch);
        iw = uw;
        ih = uh;
      }
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
      pass.target = tex;
      pass.width = uw;
      pass.height = uh;
      const status = gl.checkFramebufferStatus(gl.FRAMEBUFFER);
      complete = status === gl.FRAMEBUFFER_COMPLETE;
      if (!complete) {
        if (!gl.isContextLost()) videoFramePassFailed(new Error("framebuffer incomplete (" + status + ")"));
        return null;
      }
    }
    const turned = VIDEO_TURNS[quarter];
    gl.viewport(0, 0, uw, uh);
    gl.disable(gl.BLEND);
    gl.disable(gl.DEPTH_TEST);
    gl.useProgram(pass.program);
    gl.uniformMatrix2fv(pass.at.turn, false, turned.turn);
    gl.uniform2fv(pass.at.shift, turned.shift);
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.vertexAttribPointer(attr, 2, gl.FLOAT, false, 0, 0);
    gl.drawArrays(gl.TRIANGLES, 0, 6);
    return true;
  } finally {
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, canvas.width, canvas.height);
    granuleRestore();
    if (!complete && videoFramePass && videoFramePass.failed) videoFramePassDrop(pass);
  }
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

// The pass is off for good: the fallback takes over, said once.
function videoFramePassFailed(error) {
  videoFramePass = { failed: true };
  console.warn("Korvanel: video frames go into the background unchecked (turned on a 2D canvas), the WebGL pass is unavailable:", error && error.message ? error.message : error);
}

function videoFramePassDrop(made) {
  if (made.program) gl.deleteProgram(made.program);
  if (made.scratch) gl.deleteTexture(made.scratch);
  if (made.frame) gl.deleteFramebuffer(made.frame);
}

// The fallback: the frame drawn turned onto a 2D canvas of the upright size,
// pixel for pixel (a quarter turn at whole pixels needs no smoothing).
function videoTurnOnCanvas(source, w, h, quarter, uw, uh) {
  if (!videoTurnCanvas) videoTurnCanvas = document.createElement("canvas");
  const turnedCanvas = videoTurnCanvas;
  if (turnedCanvas.width !== uw || turnedCanvas.height !== uh) {
    turnedCanvas.width = uw;
    turnedCanvas.height = uh;
  }
  const ctx = turnedCanvas.getContext("2d");
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, uw, uh);
  ctx.imageSmoothingEnabled = false;
  // Frame pixel (x, y), y down, goes to the upright picture's (H - y, x) for
  // one turn, (W - x, H - y) for two and (y, W - x) for three.
  if (quarter === 1) ctx.setTransform(0, 1, -1, 0, h, 0);
  else if (quarter === 2) ctx.setTransform(-1, 0, 0, -1, w, h);
  else ctx.setTransform(0, -1, 1, 0, 0, w);
  ctx.drawImage(source, 0, 0, w, h);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  upload(turnedCanvas, uw, uh);
}
