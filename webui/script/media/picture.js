// Still pictures: the background picture and the logo. A chosen picture is
// decoded, scaled down (background to fit 2048 x 2048, logo 640 x 640),
// re-encoded (JPEG at 0.92, logo PNG), shown, stored in its native slot as
// that copy under the chosen file's name, and the settings are saved.

var PICTURE_SIDE = 2048;
var LOGO_SIDE = 640;
var PICTURE_DATA_LIMIT = 10 * 1024 * 1024;

var logoGeneration = 0;

// Shows a picture: `source` is a data URL or a built-in scene's name. The
// logo becomes `logoImage` and goes to the logo layer; the background goes
// into the background texture unless a newer background was chosen
// meanwhile. Resolves true once shown, false when it could not be decoded.
function applyImage(source, logo) {
  const generation = logo ? ++logoGeneration : backgroundChanged();
  return new Promise(function (resolve) {
    const image = new Image();
    image.onload = function () {
      if (logo) {
        if (generation !== logoGeneration) return resolve(false);
        logoImage = image;
        if (typeof logoUpload === "function") {
          try {
            logoUpload(image);
          } catch (error) {
            console.error("logo upload", error);
          }
        }
      } else {
        if (generation !== backgroundGeneration) return resolve(false);
        upload(image);
      }
      resolve(true);
    };
    image.onerror = function () {
      resolve(false);
    };
    image.src = source;
  });
}

function decodePicture(file) {
  return new Promise(function (resolve, reject) {
    const url = URL.createObjectURL(file);
    const image = new Image();
    image.onload = function () {
      resolve({ image: image, url: url });
    };
    image.onerror = function () {
      URL.revokeObjectURL(url);
      reject(new Error(tr("The file is not a readable image", "Die Datei ist kein lesbares Bild")));
    };
    image.src = url;
  });
}

// The picture drawn on a canvas no larger than `side` x `side`, never enlarged.
function scaledPicture(image, side) {
  const width = image.naturalWidth || image.width;
  const height = image.naturalHeight || image.height;
  const scale = Math.min(1, side / width, side / height);
  const picture = document.createElement("canvas");
  picture.width = Math.max(1, Math.round(width * scale));
  picture.height = Math.max(1, Math.round(height * scale));
  picture.getContext("2d").drawImage(image, 0, 0, picture.width, picture.height);
  return picture;
}

function canvasBlob(canvas, type, quality) {
  return new Promise(function (resolve, reject) {
    canvas.toBlob(function (blob) {
      if (blob) resolve(blob);
      else reject(new Error("toBlob"));
    }, type, quality);
  });
}

// Loads a chosen file: a GIF or video goes to the moving background (unless
// `plain` asks for its first picture), anything else is a still picture.
// Resolves when the whole load is done, including the decision whether to
// store it natively; the upload itself runs on. A background belongs to
// the choice `choice` (a new one when not given): a newer choice of
// background overtakes it. A file that came from a native slot (`stored`,
// or `noUpload` set when the call begins) is not stored again.
var loadFile = async function loadFile(file, logo, plain, choice, stored) {
  if (!file || mediaHeld()) return;
  if (!logo && choice === undefined) choice = chooseBackground();
  stored = Boolean(stored || noUpload);
  if (!logo && !plain && isMediaFile(file)) return loadMedia(file, choice, stored);
  const uploading = !stored;
  const chosen = function () { return logo || choiceCurrent(choice); };
  try {
    const decoded = await decodePicture(file);
    let picture;
    try {
      picture = scaledPicture(decoded.image, logo ? LOGO_SIDE : PICTURE_SIDE);
    } finally {
      URL.revokeObjectURL(decoded.url);
    }
    const type = logo ? "image/png" : "image/jpeg";
    const quality = logo ? undefined : 0.92;
    const data = picture.toDataURL(type, quality);
    if (data.length > PICTURE_DATA_LIMIT) throw new Error(tr("Image is too large", "Bild zu groß"));
    if (!chosen()) return;
    if (logo) {
      logoData = data;
    } else {
      imageData = data;
      clearMedia();
      $("sceneBg").value = "";
      markScene();
    }
    const shown = applyImage(data, logo);
    const generation = logo ? logoGeneration : backgroundGeneration;
    // A newer choice of the same kind takes over storing and saving.
    const current = function () { return generation === (logo ? logoGeneration : backgroundGeneration); };
    await shown;
    if (!current()) return;
    // The status line says what the choice did, also after an earlier
    // choice's failure.
    const name = file.name;
    if (!logo) mediaNotice(function () { return tr("Loaded: " + name, "Geladen: " + name); });
    if (uploading) {
      const slot = logo ? "logo" : "bg";
      loadedRev[slot] = -1;
      const blob = await canvasBlob(picture, type, quality);
      if (!current()) return;
      uploadMedia(slot, blob, file.name, file.size);
    }
    save();
  } catch (error) {
    if (!chosen()) return;
    const failed = function () { return tr("Could not load image: ", "Bild konnte nicht geladen werden: ") + errorText(error); };
    if (logo) notice(failed);
    else mediaNotice(failed);
  }
};
