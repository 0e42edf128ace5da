// The 3D scene panel's part selectors and model information: four selects
// that bind a node of the model to the moving-part parameters, and the lines
// about the file. Node names come from the file and are only ever text; the
// panel's own texts are chosen in the page's language when it is built.

var S3_PART_CONTROLS = ["s3P1Part", "s3P2Part", "s3P3Part", "s3P4Part"];
var S3_PARTS_OFFERED = 399;
var S3_PART_NAME_CHARS = 48;

// Indices of the nodes that have geometry in their subtree, in node order:
// the first 399, and only those whose part number (index + 1) the moving
// part controls can hold.
function s3PartList(m) {
  const list = [];
  if (!m || !Array.isArray(m.nodes)) return list;
  const control = $(S3_PART_CONTROLS[0]);
  const most = control && Number(control.max) > 0 ? Number(control.max) : S3_PARTS_OFFERED + 1;
  for (let i = 0; i < m.nodes.length && list.length < S3_PARTS_OFFERED; i++) {
    if (i + 1 > most) break;
    if (m.nodes[i].sub) list.push(i);
  }
  return list;
}

function s3PartText(node, i) {
  const name = (node.name ? String(node.name) : "Node " + i).slice(0, S3_PART_NAME_CHARS);
  return node.own ? name : name + " [" + tr("group", "Gruppe") + "]";
}

function s3PartChosen(control, select) {
  control.value = select.value;
  control.dispatchEvent(new Event("input", { bubbles: true }));
  control.dispatchEvent(new Event("change", { bubbles: true }));
}

// What the model's lines say of model `m`, taken from it so that they can
// be said again later without keeping the model alive.
function s3ModelFacts(m) {
  return m && { fmt: m.fmt, nodes: m.nodes.length, meshes: m.batches.length, tris: m.tris, meta: (m.meta || []).map(String), eyes: Boolean(m.eyes && m.eyes.length) };
}

function s3ModelLines(facts) {
  if (!facts) return "–";
  const lines = [facts.fmt + " · " + facts.nodes + tr(" parts/nodes", " Teile/Knoten") + " · " + facts.meshes +
    tr(" meshes", " Meshes") + " · " + Math.round(facts.tris / 1000) + tr("k triangles", "k Dreiecke")];
  for (const line of facts.meta) lines.push(line);
  lines.push(tr("Eyes: ", "Augen: ") + (facts.eyes ?
    tr("found in the model", "im Modell gefunden") :
    tr("not found – use the eye sliders", "nicht gefunden – Augen-Regler nutzen")));
  return lines.join("\n");
}

function s3BuildPartUI(m) {
  // What the texts need is taken from the model here, so that the functions
  // that say them again when the language changes do not keep the model
  // (which may be freed by then) alive.
  const facts = s3ModelFacts(m);
  const parts = s3PartList(m).map(function (i) { return { i: i, name: m.nodes[i].name, own: m.nodes[i].own }; });
  s3ShowPartUI(facts, parts);
}

function s3ShowPartUI(facts, parts) {
  const box = $("partSel");
  const lines = $("modelParts");
  if (lines) {
    lines.setAttribute("translate", "no");
    lines.style.whiteSpace = "pre-wrap";
    showMessage(lines, function () { return s3ModelLines(facts); });
  }
  if (!box) return;
  box.replaceChildren();
  forgetMessagesGone();
  S3_PART_CONTROLS.forEach(function (id, k) {
    const label = document.createElement("label");
    showMessage(label, function () { return tr("Moving part ", "Bewegtes Teil ") + (k + 1); });
    const select = document.createElement("select");
    select.id = "partSel" + (k + 1);
    label.htmlFor = select.id;
    const none = document.createElement("option");
    none.value = "0";
    showMessage(none, inLanguage("none", "keins"));
    select.appendChild(none);
    for (const part of parts) {
      const option = document.createElement("option");
      option.value = String(part.i + 1);
      showMessage(option, function () { return s3PartText(part, part.i); });
      option.setAttribute("translate", "no");
      select.appendChild(option);
    }
    select.addEventListener("change", function () {
      const control = $(id);
      if (control) s3PartChosen(control, select);
    });
    box.appendChild(label);
    box.appendChild(select);
  });
  s3SyncPartSel();
}

// Shows each moving part control's value in its select.
function s3SyncPartSel() {
  S3_PART_CONTROLS.forEach(function (id, k) {
    const control = $(id);
    const select = $("partSel" + (k + 1));
    if (control && select) select.value = String(Math.round(Number(control.value) || 0));
  });
}
