// Loading the user's 3D model: the reader chosen by the file's first bytes
// and name, the model finalized, uploaded (or kept until the scene's context
// exists), the part selectors built and the outcome shown in the model
// information line. A model the user picked in the page is also stored in
// the native model slot. Only the newest load may take effect: one that
// finishes after a newer load began, or after "Remove model", is dropped.

var S3_FOREIGN_NAME = /\.(fbx|dae|3ds|blend|usd|usdz)$/;
var s3LoadTurn = 0;

function s3FileLimit() {
  return typeof MEDIA_UPLOAD_LIMIT === "number" ? MEDIA_UPLOAD_LIMIT : S3_FILE_LIMIT;
}

var s3ParseAny = async function s3ParseAny(file) {
  if (!file || typeof file.arrayBuffer !== "function" || !(file.size <= s3FileLimit())) throw s3Fail("format");
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.length > s3FileLimit()) throw s3Fail("format");
  const fileName = file.name === undefined ? "" : String(file.name);
  const name = fileName.toLowerCase();
  const magic = String.fromCharCode.apply(null, bytes.subarray(0, 4));
  const text = function () { return new TextDecoder("utf-8").decode(bytes); };
  let raw;
  if (magic === "glTF") {
    const chunks = s3WalkGlb(bytes);
    raw = await s3ParseGltf(chunks.bin, chunks.json, fileName);
  } else if (name.endsWith(".gltf") || bytes[0] === 123) {
    raw = await s3ParseGltf(null, text(), fileName);
  } else if (name.endsWith(".stl") || magic === "soli") {
    raw = s3ParseSTL(bytes);
  } else if (name.endsWith(".ply") || magic.slice(0, 3) === "ply") {
    raw = s3ParsePLY(bytes);
  } else if (name.endsWith(".obj")) {
    raw = s3ParseOBJ(text());
  } else if (S3_FOREIGN_NAME.test(name)) {
    throw s3Fail("unsupported");
  } else {
    throw s3Fail("format");
  }
  return s3Finalize(raw, fileName);
};

// `compose` says the line in the page's language; it says it again when the
// language changes.
function s3SetInfo(compose) {
  s3Store().info = compose();
  showMessage($("modelInfo"), compose);
}

// The information line's text for a load that failed.
function s3ErrorText(error) {
  const code = error && error.message;
  if (code === "draco") {
    return tr("This model uses Draco compression, which is not supported. Please export it without compression.",
      "Dieses Modell nutzt Draco-Kompression, die nicht unterstützt wird. Bitte ohne Kompression exportieren.");
  }
  if (code === "extbuf") {
    return tr("This .gltf uses external .bin/texture files. Please export it as .glb (single file).",
      "Diese .gltf nutzt externe .bin-/Textur-Dateien. Bitte als .glb (eine Datei) exportieren.");
  }
  if (code === "unsupported") {
    return tr("FBX/DAE/3DS/Blend files are not supported. Please export as .glb, .obj, .stl or .ply.",
      "FBX/DAE/3DS/Blend werden nicht unterstützt. Bitte als .glb, .obj, .stl oder .ply exportieren.");
  }
  if (code === "gpu") {
    return tr("The model is too large for the graphics memory and was not loaded.",
      "Das Modell ist zu groß für den Grafikspeicher und wurde nicht geladen.");
  }
  return tr("The model could not be read (GLB, glTF, OBJ, STL or PLY expected).",
    "Das Modell konnte nicht gelesen werden (GLB, glTF, OBJ, STL oder PLY erwartet).");
}

function s3LoadedText(name, m) {
  return tr("Model loaded: ", "Modell geladen: ") + name + " (" + Math.round(m.tris / 1000) +
    tr("k triangles", "k Dreiecke") + "). " + (m.hasJaw ?
    tr("A jaw part was found and will open on the kick.",
      "Ein Kiefer-Teil wurde gefunden und öffnet sich auf den Kick.") :
    tr("No separate jaw part found – use \"Split by height\" to open the lower part of the model, or pick moving parts below.",
      "Kein eigener Kiefer-Teil gefunden – mit „Nach Höhe teilen“ öffnet sich der untere Teil des Modells, oder wähle unten bewegte Teile."));
}

// Drops every load still in flight ("Remove model"); without the scene the
// model kept here is released too.
function s3CancelLoads() {
  s3LoadTurn++;
  if (s3Store() === s3ModelSlot) {
    if (s3ModelSlot.model) s3Free(s3ModelSlot.model);
    s3ModelSlot.model = null;
    s3ModelSlot.pendingModel = null;
  }
}

// Never throws: every failure ends in the information line, and the model
// shown before stays.
var loadModelFile = async function loadModelFile(file, fromNative) {
  const turn = ++s3LoadTurn;
  const name = file && file.name !== undefined ? String(file.name) : "";
  try {
    const m = await s3ParseAny(file);
    if (turn !== s3LoadTurn) return;
    // The scene may not exist yet (it then uploads the pending model when it
    // starts); a scene whose context cannot be created can never show it.
    const sceneReady = typeof s3Init === "function" ? s3Init() : true;
    s3Upload(m);
    s3BuildPartUI(m);
    const summary = { tris: m.tris, hasJaw: m.hasJaw };
    s3SetInfo(sceneReady ? function () { return s3LoadedText(name, summary); } :
      inLanguage("The model was read, but the 3D scene cannot run here (WebGL is not available).",
        "Das Modell wurde gelesen, aber die 3D-Szene kann hier nicht laufen (WebGL ist nicht verfügbar)."));
    if (!fromNative && native) {
      if (typeof loadedRev !== "undefined" && loadedRev) loadedRev.model = -1;
      if (typeof uploadMedia === "function") uploadMedia("model", file, name);
    }
  } catch (error) {
    console.error("Korvanel model", error);
    if (turn === s3LoadTurn) s3SetInfo(function () { return s3ErrorText(error); });
  }
};
