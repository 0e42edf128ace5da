// The scene gallery: one button per built-in scene picture from the native
// scene list, in natural order (Szene2 before Szene10). Choosing a scene
// ends the user's own background and clears the native background slot.

var sceneOrder = new Intl.Collator(undefined, { numeric: true });

function sceneButtons() {
  return Array.from($("sceneGrid").querySelectorAll("button"));
}

function markScene() {
  const chosen = $("sceneBg").value;
  for (const button of sceneButtons()) button.classList.toggle("sel", chosen !== "" && button.dataset.name === chosen);
}

function chooseScene(name) {
  if (mediaHeld()) return;
  chooseBackground();
  // What the status line said of an earlier background's load is over.
  if (mediaMessageShown()) notice("");
  clearMedia();
  imageData = "";
  loadedRev.bg = -1;
  stopMediaUpload("bg");
  send("mediaClear", { slot: "bg" });
  $("sceneBg").value = name;
  applyImage(name, false);
  markScene();
  save();
}

function sceneButton(name) {
  const button = document.createElement("button");
  button.type = "button";
  button.dataset.name = name;
  button.disabled = mediaLocked;
  const image = document.createElement("img");
  image.src = name;
  image.alt = name.replace(/\.[^.]*$/, "");
  button.appendChild(image);
  button.addEventListener("click", function () {
    chooseScene(name);
  });
  return button;
}

var loadSceneList = async function loadSceneList() {
  try {
    const answer = await fetch("scenes.json");
    if (!answer.ok) return;
    const names = await answer.json();
    if (!Array.isArray(names)) return;
    const grid = $("sceneGrid");
    grid.replaceChildren();
    const sorted = names.filter(function (name) { return typeof name === "string" && name !== ""; }).sort(sceneOrder.compare);
    for (const name of sorted) grid.appendChild(sceneButton(name));
    $("sceneHint").hidden = false;
    markScene();
  } catch (error) {
    // Without the list the gallery stays empty; the scenes are optional.
  }
};
