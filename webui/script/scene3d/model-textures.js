// Base-colour images of glTF models: from a buffer view or a "data:" URI
// (images in external files are ignored), decoded once per image however
// many meshes use it, and scaled down to what the scene's context allows.

var S3_TEXTURE_SIDE = 4096;

function s3TextureLimit() {
  const gl = s3Context();
  const most = gl ? Number(gl.getParameter(gl.MAX_TEXTURE_SIZE)) : 0;
  return most > 0 ? most : S3_TEXTURE_SIDE;
}

function s3ImageElement(blob) {
  return new Promise(function (resolve, reject) {
    const url = URL.createObjectURL(blob);
    const image = new Image();
    image.onload = function () {
      URL.revokeObjectURL(url);
      resolve(image);
    };
    image.onerror = function () {
      URL.revokeObjectURL(url);
      reject(new Error("image decoding failed"));
    };
    image.src = url;
  });
}

// The decoded picture, scaled onto a canvas when a side exceeds `limit`.
var s3DecodeImage = async function s3DecodeImage(doc, bin, image, limit) {
  try {
    let bytes, mime;
    if (image.bufferView !== undefined) {
      bytes = s3View(doc, bin, image.bufferView).bytes;
      mime = typeof image.mimeType === "string" && image.mimeType ? image.mimeType : "image/png";
    } else {
      const data = s3DataUri(image.uri);
      if (!data) return null;
      bytes = data.bytes;
      mime = data.mime || "image/png";
    }
    const blob = new Blob([bytes], { type: mime });
    const picture = typeof createImageBitmap === "function" ? await createImageBitmap(blob) : await s3ImageElement(blob);
    const w = picture.width, h = picture.height;
    if (!(w > 0 && h > 0)) throw new Error("empty image");
    if (w <= limit && h <= limit) return picture;
    const scale = limit / Math.max(w, h);
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.floor(w * scale));
    canvas.height = Math.max(1, Math.floor(h * scale));
    canvas.getContext("2d").drawImage(picture, 0, 0, canvas.width, canvas.height);
    if (picture.close) picture.close();
    return canvas;
  } catch (error) {
    console.error("Korvanel 3D texture", error);
    return null;
  }
};

var s3GltfTextures = async function s3GltfTextures(doc, bin, batches) {
  const limit = s3TextureLimit();
  const pictures = new Map();
  for (const b of batches) {
    const texture = b.texIndex >= 0 ? doc.textures[b.texIndex] : null;
    const source = texture && typeof texture === "object" ? texture.source : undefined;
    const image = s3Index(doc.images, source);
    if (!image || typeof image !== "object") continue;
    if (!pictures.has(source)) pictures.set(source, s3DecodeImage(doc, bin, image, limit));
  }
  for (const b of batches) {
    const texture = b.texIndex >= 0 ? doc.textures[b.texIndex] : null;
    const source = texture && typeof texture === "object" ? texture.source : undefined;
    const picture = pictures.has(source) ? await pictures.get(source) : null;
    if (picture) b.bitmap = picture;
  }
};
