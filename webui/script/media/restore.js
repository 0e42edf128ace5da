// Taking the user's media back from the native slots: after a page load
// (`restore`) and after a file was chosen in the native dialog (`mediaReady`,
// forced). A slot is fetched only when its revision differs from the one the
// page shows. Calls run one after another, so a slot is never fetched twice
// for one revision. While an export runs nothing is fetched; the newest
// skipped media information is applied once the page is idle again.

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

// Resolves when this call's slots are done; never rejects.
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
      const bytes = await fetchSlot(slot === "bg" ? "userbg/" : "userlogo/", m.rev);
      const type = typeof m.mime === "string" && m.mime ? m.mime : bytes.type;
      if (mediaHeld()) {
        rememberSkippedMedia(info, force);
        return;
      }
      noUpload = true;
      await loadFile(new File([bytes], name || "media", { type: type }), slot === "logo");
      loadedRev[slot] = m.rev;
    } catch (error) {
      console.error("Korvanel media restore", error);
    } finally {
      noUpload = false;
    }
  }
};
