// Background videos through a MediaSource in the editor's web view on Linux.
// Its media player reads an object URL through range requests that race
// once a file is larger than about 2 MiB: the decoder is handed bytes from
// the wrong place, and the video stops on one of its first pictures with a
// decoding error. A MediaSource gets every byte once and in order: WebM
// files as they are, MP4 and QuickTime files rewritten as fragments
// (mp4-fragments.js). Other engines, other files, and anything that cannot
// be fed this way play from the object URL.

var VIDEO_APPEND_BYTES = 1024 * 1024;   // the size of each WebM piece handed over
// Larger files go by their object URL: the web view's media buffers hold
// about 300 MB, and a file is held twice while it is handed over.
var VIDEO_SOURCE_LIMIT = 256 * 1024 * 1024;

// The web view on Linux (WebKitGTK): WebKit without Chromium, on Linux.
function videoNeedsSourceBuffers() {
  const agent = String(navigator.userAgent || "");
  return typeof MediaSource === "function" && /AppleWebKit/.test(agent) && /Linux/.test(agent) && !/Chrome|Chromium|Edg/.test(agent);
}

// The MediaSource type of a WebM file from the codecs its tracks name;
// without codecs when one is not known by name. The names are read from the
// CodecID elements (ID 0x86, a one-byte length, the name) before the first
// cluster: the element after a name can begin with a letter (an Opus track's
// CodecDelay does), and picture data holds pairs such as "V_" by chance.
function webmSourceType(bytes) {
  const names = { V_VP8: "vp8", V_VP9: "vp9", A_VORBIS: "vorbis", A_OPUS: "opus" };
  let head = "";
  for (let at = 0; at < Math.min(bytes.length, 65536); at += 8192) head += String.fromCharCode.apply(null, bytes.subarray(at, Math.min(at + 8192, bytes.length, 65536)));
  const cluster = head.indexOf("\x1f\x43\xb6\x75");
  const tracks = cluster < 0 ? head : head.slice(0, cluster);
  const found = [];
  const codecId = /\x86([\x81-\xff])[VA]_/g;
  for (let match = codecId.exec(tracks); match; match = codecId.exec(tracks)) {
    found.push(tracks.substr(match.index + 2, match[1].charCodeAt(0) - 0x80));
  }
  const codecs = [];
  for (const id of found) {
    if (!names[id]) return "video/webm";
    if (codecs.indexOf(names[id]) < 0) codecs.push(names[id]);
  }
  return codecs.length ? 'video/webm; codecs="' + codecs.join(",") + '"' : "video/webm";
}

// The file as it is, in pieces.
function* videoFilePieces(bytes) {
  for (let at = 0; at < bytes.length; at += VIDEO_APPEND_BYTES) yield bytes.subarray(at, at + VIDEO_APPEND_BYTES);
}

// How a file goes into a MediaSource: { type, segments } (a generator of
// byte arrays), or null when it goes by its object URL. WebM files go as
// they are; MP4 and QuickTime files with H.264 pictures are rewritten.
// Only the first bytes are read to tell which a file is.
var videoSourcePlan = async function videoSourcePlan(file) {
  if (file.size > VIDEO_SOURCE_LIMIT) return null;
  const head = new Uint8Array(await file.slice(0, 8).arrayBuffer());
  const webm = head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3;
  const mp4 = head.length >= 8 && /^(ftyp|moov|mdat|free|skip|wide|pnot)$/.test(mp4Type(head, 4));
  if (!webm && !mp4) return null;
  const bytes = new Uint8Array(await file.arrayBuffer());
  let plan = null;
  if (webm) {
    plan = { type: webmSourceType(bytes), segments: function () { return videoFilePieces(bytes); } };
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
