// Background videos through a MediaSource in the editor's web view on Linux.
// Its media player reads an object URL through range requests that race
// once a file is larger than about 2 MiB: the decoder is handed bytes from
// the wrong place, and the video stops on one of its first pictures with a
// decoding error. A MediaSource gets every byte once and in order: the
// first video track of a WebM file (webm-video-track.js) or of an MP4 or
// QuickTime file (mp4-fragments.js), rewritten. Other engines, other files,
// and anything that cannot be fed this way play from the object URL.

// Larger files go by their object URL: the web view's media buffers hold
// about 300 MB, and a file is held twice while it is handed over.
var VIDEO_SOURCE_LIMIT = 256 * 1024 * 1024;

// The web view on Linux (WebKitGTK): WebKit without Chromium, on Linux.
function videoNeedsSourceBuffers() {
  const agent = String(navigator.userAgent || "");
  return typeof MediaSource === "function" && /AppleWebKit/.test(agent) && /Linux/.test(agent) && !/Chrome|Chromium|Edg/.test(agent);
}

// How a file goes into a MediaSource: { type, segments } (a generator of
// byte arrays), or null when it goes by its object URL: WebM files with VP8
// or VP9 pictures, MP4 and QuickTime files with H.264 or HEVC pictures, when
// the engine's MediaSource takes that type. Only the first bytes are read to
// tell which a file is.
var videoSourcePlan = async function videoSourcePlan(file) {
  if (file.size > VIDEO_SOURCE_LIMIT) return null;
  const head = new Uint8Array(await file.slice(0, 8).arrayBuffer());
  const webm = head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3;
  const mp4 = head.length >= 8 && /^(ftyp|moov|mdat|free|skip|wide|pnot)$/.test(mp4Type(head, 4));
  if (!webm && !mp4) return null;
  const bytes = new Uint8Array(await file.arrayBuffer());
  let plan = null;
  if (webm) {
    plan = webmVideoFeed(bytes);
  } else {
    const track = mp4VideoFragments(bytes);
    plan = {
      type: track.type,
      segments: function* () {
        yield track.init;
        yield* track.fragments();
      }
    };
  }
  return plan.type && MediaSource.isTypeSupported(plan.type) ? plan : null;
};

function sourceAppended(buffer) {
  return new Promise(function (resolve, reject) {
    const done = function (event) {
      buffer.removeEventListener("updateend", done);
      buffer.removeEventListener("error", done);
      if (event.type === "updateend") resolve();
      else reject(new Error("the video could not be appended"));
    };
    buffer.addEventListener("updateend", done);
    buffer.addEventListener("error", done);
  });
}

// Feeds `plan` into `source` once the element has opened it, then ends the
// stream so that the video loops. A piece that cannot be handed over after
// the first ones (the buffers are full, say) ends the stream where it
// stands: the video then loops over what it got. A piece the engine cannot
// read ends the stream with an error of the element instead. Resolves with
// the number of pieces that went in; rejects when fewer than two did.
function feedVideoSource(source, plan) {
  return new Promise(function (resolve, reject) {
    source.addEventListener("sourceopen", async function () {
      let pieces = 0;
      try {
        const buffer = source.addSourceBuffer(plan.type);
        for (const segment of plan.segments()) {
          buffer.appendBuffer(segment);
          await sourceAppended(buffer);
          pieces++;
        }
      } catch (error) {
        if (pieces < 2) {
          reject(error);
          return;
        }
        console.warn("Korvanel video: only part of the video could be taken", error);
      }
      try {
        if (source.readyState === "open") source.endOfStream();
      } catch (error) {
        console.warn("Korvanel video: the stream could not be ended", error);
      }
      resolve(pieces);
    }, { once: true });
  });
}
