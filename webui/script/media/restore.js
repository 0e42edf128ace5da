// Taking the user's media back from the native slots: after a page load
// (`restore`) and after a file was chosen in the native dialog (`mediaReady`,
// forced). A slot is fetched only when its revision differs from the one the
// page shows. Calls run one after another, so a slot is never taken twice
// for one revision (a revision the slot could no longer give is tried
// again). A video goes on loading, read from the slot a slice at a time,
// after its call is done with the slots; a newer choice overtakes it. While
// an export runs nothing is fetched; the newest skipped media information
// is applied once the page is idle again.

var mediaRestoring = Promise.resolve();
var skippedMedia = null;

function rememberSkippedMedia(info, force) {
  skippedMedia = { info: info, force: force || Boolean(skippedMedia && skippedMedia.force) };
}

// Applies media information skipped during an export, once the page is idle.
function mediaCatchUp() {
  if (!skippedMedia || mediaHeld()) return;
  const pending = skippedMedia;
  skippedMedia = null;
  restoreUserMedia(pending.info, pending.force);
}

// Resolves when this call's slots are done (a video's load may go on);
// never rejects.
function restoreUserMedia(info, force) {
  if (!info || typeof info !== "object") return Promise.resolve();
  if (mediaHeld()) {
    rememberSkippedMedia(info, Boolean(force));
    return Promise.resolve();
  }
  const run = mediaRestoring.then(function () { return restoreSlots(info, Boolean(force)); });
  mediaRestoring = run.catch(function (error) { console.error("Korvanel media restore", error); });
  return mediaRestoring;
}

var fetchSlot = async function fetchSlot(route, rev) {
  const answer = await fetch(route + rev);
  if (!answer.ok) throw new Error(route + rev + ": " + answer.status);
  return answer.blob();
};

// A video in a native slot, read from there a slice at a time as a chosen
// file is (readSlice), so that the web view never holds it whole: the
// native side serves the bytes [from, to) of the slot's revision `rev`,
// and nothing once another file has taken the slot. A read that fails
// throws an error marked `slotRead` and calls `failed`. `whole()` fetches
// it whole, for an engine that plays it from an object URL.
function slotFile(route, rev, name, type, size, failed) {
  const fail = function (text) {
    const error = new Error(route + rev + ": " + text);
    error.slotRead = true;
    if (failed) failed();
    return error;
  };
  return {
    name: name, type: type, size: size,
    read: async function (from, to) {
      const end = Math.min(to, size);
      if (end <= from) return new Uint8Array(0);
      let answer;
      try {
        answer = await fetch(route + rev + "?from=" + from + "&to=" + end, { cache: "no-store" });
      } catch (error) {
        throw fail(errorText(error));
      }
      if (!answer.ok) throw fail(String(answer.status));
      const bytes = new Uint8Array(await answer.arrayBuffer());
      if (bytes.length !== end - from) throw fail(bytes.length + " bytes for " + (end - from));
      return bytes;
    },
    whole: async function () {
      const blob = await fetchSlot(route, rev);
      return new File([blob], name, { type: type });
    }
  };
}

// Whether a slot's file is a video (GIFs and pictures are fetched whole).
function slotHoldsVideo(type, name) {
  return type.toLowerCase().startsWith("video/") || (MEDIA_NAME.test(name) && !GIF_NAME.test(name));
}

var restoreSlots = async function restoreSlots(info, force) {
  if (mediaHeld()) {
    rememberSkippedMedia(info, force);
    return;
  }
  for (const slot of ["bg", "logo", "model"]) {
    // An export that began meanwhile holds the rest back until it ends.
    if (mediaHeld()) {
      rememberSkippedMedia(info, force);
      return;
    }
    const m = info[slot];
    if (!m || typeof m !== "object" || loadedRev[slot] === m.rev) continue;
    const name = typeof m.name === "string" ? m.name : "";
    if (slot === "model") {
      if (typeof loadModelFile !== "function") continue;
      let bytes;
      try {
        bytes = await fetchSlot("usermodel/", m.rev);
      } catch (error) {
        console.error("Korvanel model restore", error);
        continue;
      }
      loadedRev.model = m.rev;
      try {
        await loadModelFile(new File([bytes], name || "model.glb"), true);
      } catch (error) {
        console.error("Korvanel model restore", error);
      }
      continue;
    }
    if (slot === "bg" && $("sceneBg").value) {
      if (!force) continue;
      $("sceneBg").value = "";
    }
    try {
      const route = slot === "bg" ? "userbg/" : "userlogo/";
      const mime = typeof m.mime === "string" ? m.mime : "";
      let file;
      const video = slot === "bg" && slotHoldsVideo(mime, name) && Number(m.size) > 0;
      if (video) {
        // A file the slot can no longer give is tried again at the next restore.
        file = slotFile(route, m.rev, name || "media", mime, Number(m.size), function () {
          if (loadedRev.bg === m.rev) loadedRev.bg = -1;
        });
      } else {
        const bytes = await fetchSlot(route, m.rev);
        file = new File([bytes], name || "media", { type: mime || bytes.type });
      }
      if (mediaHeld()) {
        rememberSkippedMedia(info, force);
        return;
      }
      // The load takes the flag as it begins: a file chosen in the page
      // while this one still loads is stored as usual.
      noUpload = true;
      const loading = loadFile(file, slot === "logo");
      noUpload = false;
      loadedRev[slot] = m.rev;
      // A video may take long on a busy machine; the next slot, or the
      // next file the native side reads, does not wait for it (a newer
      // choice of background overtakes it).
      if (!video) await loading;
    } catch (error) {
      console.error("Korvanel media restore", error);
    } finally {
      noUpload = false;
    }
  }
};
