// The page's end of the connection to the native editor: every area sends
// commands, receives events and writes the status line through these.
// Page-wide names are `function` and `var` declarations so that every area of
// the start-up block (and a test driving the page) reaches them.

function $(id) {
  return document.getElementById(id);
}

function num(id) {
  return Number($(id).value);
}

// The web view's event bridge; null when the page runs as a plain browser preview.
var native = (window.__JUCE__ && window.__JUCE__.backend) || null;

// Writes text into an element as one text node, never as markup. Writing the
// same text again is skipped while the element still holds the node written
// last, so values repeated thirty times a second cause no DOM churn.
var writtenText = new WeakMap();
function setText(element, text) {
  if (!element) return;
  text = String(text);
  const last = writtenText.get(element);
  if (last && last.text === text && element.firstChild === last.node && element.childNodes.length === 1) return;
  const node = document.createTextNode(text);
  element.replaceChildren(node);
  writtenText.set(element, { text: text, node: node });
}

// Messages the page composes in the page's language (with `tr`), by element.
// The translation layer knows only the texts of its table, so a message such
// as "Loaded: " + a file name would keep the language it was written in;
// instead the element keeps how it was composed, and a change of language
// composes it again while the element still shows it. The values a message
// appends (a file name, a count) are composed again as they were. The layer
// leaves the text nodes of such messages (`composedNodes`) as written: they
// are in the page's language already, and a phrase of its table inside an
// appended value ("Mirror fold" in a reader's error) stays as it is.
var shownMessages = new Map();
var composedNodes = new WeakSet();

function showMessage(element, compose) {
  if (!element) return;
  const text = String(compose());
  // A text written otherwise is replaced even when it reads the same: the
  // translation layer may show it changed.
  if (!composedNodes.has(element.firstChild)) writtenText.delete(element);
  setText(element, text);
  composedNodes.add(element.firstChild);
  shownMessages.set(element, { compose: compose, node: element.firstChild });
}

// Forgets the messages of elements that left the page (a list rebuilt).
function forgetMessagesGone() {
  for (const element of Array.from(shownMessages.keys())) if (!element.isConnected) shownMessages.delete(element);
}

// Whether `element` still shows what `compose` said there last: nothing has
// been written over it since (writing the same text again leaves it).
function showsMessage(element, compose) {
  const shown = element && shownMessages.get(element);
  return Boolean(shown) && shown.compose === compose && element.firstChild === shown.node && element.childNodes.length === 1;
}

// After the language changed: each message still shown is said again; one
// whose element left the page (a rebuilt list) is forgotten.
function showMessagesAgain() {
  for (const [element, shown] of Array.from(shownMessages)) {
    if (!element.isConnected || !showsMessage(element, shown.compose)) {
      shownMessages.delete(element);
      continue;
    }
    try {
      showMessage(element, shown.compose);
    } catch (error) {
      reportUiError(error);
    }
  }
}

// The status line: a fixed text (the native side's, in whichever language it
// was written), or a function that composes the message in the page's
// language, which is then said again when the language changes.
function notice(text) {
  if (typeof text === "function") showMessage($("status"), text);
  else setText($("status"), text);
}

function tr(en, de) {
  return document.documentElement.getAttribute("lang") === "de" ? de : en;
}

// A fixed message in both languages for `notice`, said in the page's
// language whenever it is shown.
function inLanguage(en, de) {
  return function () { return tr(en, de); };
}

function send(type, data) {
  if (!native) {
    notice("Diese Datei ist die Plugin-Oberfläche. Für DAW-Audio bitte VST3 kompilieren und laden.");
    return;
  }
  const command = { type: type };
  if (data) {
    for (const key of Object.keys(data)) {
      if (key !== "type") command[key] = data[key];
    }
  }
  native.emitEvent("command", command);
}

// One native listener per event name runs the page's listeners in the order
// they were registered; a listener that throws is reported and the others
// still run.
var eventListeners = new Map();
function on(name, listener) {
  if (!native) return;
  let listeners = eventListeners.get(name);
  if (!listeners) {
    listeners = [];
    eventListeners.set(name, listeners);
    native.addEventListener(name, function (payload) {
      for (const each of listeners.slice()) {
        try {
          each(payload);
        } catch (error) {
          reportUiError(error);
        }
      }
    });
  }
  listeners.push(listener);
}

function reportUiError(error) {
  if (typeof reportError === "function") reportError(error);
  else setTimeout(function () { throw error; });
}

// Acknowledged commands: each gets the next sequence number and waits for
// the chunkAck carrying it, for at most 60 s.
var ACK_TIMEOUT_MS = 60000;
var sequence = 0;
var acks = new Map();

function sendAck(type, fields) {
  const seq = sequence++;
  return new Promise(function (resolve, reject) {
    const entry = { resolve: resolve, reject: reject, timer: 0 };
    entry.timer = setTimeout(function () {
      // After a reset the same number may belong to a newer send.
      if (acks.get(seq) === entry) acks.delete(seq);
      reject(new Error("Videoübertragung Timeout"));
    }, ACK_TIMEOUT_MS);
    acks.set(seq, entry);
    const command = { seq: seq };
    if (fields) {
      for (const key of Object.keys(fields)) {
        if (key !== "seq" && key !== "type") command[key] = fields[key];
      }
    }
    send(type, command);
  });
}

function receiveChunkAck(answer) {
  if (!answer || typeof answer !== "object") return;
  const entry = acks.get(answer.seq);
  if (!entry) return;
  acks.delete(answer.seq);
  clearTimeout(entry.timer);
  if (answer.ok === true) entry.resolve(answer);
  else entry.reject(new Error(answer.message ? String(answer.message) : "Native Videodaten wurden abgewiesen"));
}

// Forgets every pending confirmation and restarts the numbering (a new export
// is being prepared). The forgotten sends never settle, and their timers are
// stopped so they cannot touch the new table.
function resetAcks() {
  for (const entry of acks.values()) clearTimeout(entry.timer);
  acks.clear();
  sequence = 0;
}

function sendChunk(blob, seg) {
  return new Promise(function (resolve, reject) {
    const reader = new FileReader();
    reader.onload = function () {
      const text = String(reader.result);
      sendAck("videoChunk", { seg: seg, data: text.slice(text.indexOf(",") + 1) }).then(resolve, reject);
    };
    reader.onerror = function () {
      reject(reader.error || new Error("Read error"));
    };
    reader.readAsDataURL(blob);
  });
}

// Attaches the one handler of a button or control event. Each element event
// is handled in exactly one place, so one click sends one command; a second
// registration is a mistake and stops start-up with its name.
var wiredEvents = new Set();
function wire(id, type, handler) {
  const key = id + " " + type;
  if (wiredEvents.has(key)) throw new Error("The " + type + " of #" + id + " is handled twice");
  const element = $(id);
  if (!element) throw new Error("Missing element #" + id);
  wiredEvents.add(key);
  element.addEventListener(type, handler);
}
