// Storing a file in a native media slot: announced with mediaBegin, sent in
// base64 chunks of 512 KiB with one acknowledged command in flight at a time,
// committed with mediaEnd, and followed by mediaLocate so that the native
// side can find the file on disk. A file over 160 MiB is not sent: the slot
// is cleared and only the disk search runs.

var MEDIA_UPLOAD_LIMIT = 160 * 1024 * 1024;
var MEDIA_CHUNK_BYTES = 512 * 1024;

// Per slot, the number of the newest upload; an older upload into the same
// slot stops before its next command.
var uploadTurns = { bg: 0, logo: 0, model: 0 };
var uploadsRunning = 0;

// True while any upload still waits for an acknowledgement. An export must
// not start then: preparing it forgets every pending acknowledgement.
function mediaUploadBusy() {
  return uploadsRunning > 0;
}

// Stops the upload under way into `slot`, if any, before its next command.
function stopMediaUpload(slot) {
  if (slot in uploadTurns) uploadTurns[slot]++;
}

function readBase64(blob) {
  return new Promise(function (resolve, reject) {
    const reader = new FileReader();
    reader.onload = function () {
      const text = String(reader.result);
      resolve(text.slice(text.indexOf(",") + 1));
    };
    reader.onerror = function () {
      reject(reader.error || new Error("Read error"));
    };
    reader.readAsDataURL(blob);
  });
}

// An acknowledged command that also gives up on its own after the bridge's
// time-out: a prepared export empties the bridge's table of pending
// acknowledgements, whose sends then never settle.
function ackedMediaCommand(type, fields) {
  return new Promise(function (resolve, reject) {
    const timer = setTimeout(function () {
      reject(new Error("Videoübertragung Timeout"));
    }, ACK_TIMEOUT_MS + 1000);
    sendAck(type, fields).then(function (answer) {
      clearTimeout(timer);
      resolve(answer);
    }, function (error) {
      clearTimeout(timer);
      reject(error);
    });
  });
}

// Uploads `blob` into `slot` under `name`; `sourceSize` is the size of the
// file the disk search looks for (the blob's own size when not given).
// Resolves true when the slot holds the blob, false otherwise; never rejects.
var uploadMedia = async function uploadMedia(slot, blob, name, sourceSize) {
  if (!native || !blob) return false;
  if (!(slot in uploadTurns)) slot = "bg";
  const turn = ++uploadTurns[slot];
  const current = function () { return uploadTurns[slot] === turn; };
  const fileName = name ? String(name) : "";
  if (blob.size > MEDIA_UPLOAD_LIMIT) {
    send("mediaClear", { slot: slot });
    send("mediaLocate", { slot: slot, name: fileName, size: blob.size });
    return false;
  }
  uploadsRunning++;
  try {
    await ackedMediaCommand("mediaBegin", { slot: slot, mime: blob.type || "application/octet-stream", name: fileName, size: blob.size });
    for (let offset = 0; offset < blob.size; offset += MEDIA_CHUNK_BYTES) {
      if (!current()) return false;
      const data = await readBase64(blob.slice(offset, offset + MEDIA_CHUNK_BYTES));
      if (!current()) return false;
      await ackedMediaCommand("mediaChunk", { slot: slot, data: data });
    }
    if (!current()) return false;
    await ackedMediaCommand("mediaEnd", { slot: slot });
    if (!current()) return false;
    send("mediaLocate", { slot: slot, name: fileName, size: sourceSize > 0 ? sourceSize : blob.size });
    return true;
  } catch (error) {
    // A newer upload into the slot has taken over; this one has nothing to report.
    if (!current()) return false;
    console.error("Korvanel upload", error);
    notice(inLanguage("The file could not be stored in the plugin and will not be remembered.",
      "Die Datei konnte nicht im Plugin gespeichert werden und wird nicht gemerkt."));
    return false;
  } finally {
    uploadsRunning--;
  }
};
