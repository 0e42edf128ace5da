// The translation layer: the page is written partly in German and partly in
// English, and the native side speaks English; this layer shows every text
// node of the body in the language the user chose. It keeps, per text node,
// the text the page wrote (`raw`) and the text it put there itself (`last`),
// so switching back and forth always translates from what the page wrote.
// Whole texts are looked up in the pair table; the texts of the status
// displays, which the page composes at run time, also get their known phrases
// replaced. Messages the page composes in the chosen language (`tr` with a
// value between or after its texts) are shown as composed: a switch says
// them again (`showMessage`). The chosen language is the root element's
// language attribute (which `tr` reads) and is remembered in local storage.

var LANGUAGE_STORAGE_KEY = "korvanelLanguage";
var DYNAMIC_TEXT_SELECTOR = "#status, #scene, #levels, #transport, #bpmBadge, #ffmpegStatus, #fpsStats";
// Text nodes the layer never touches: code, styles, the user's typing and
// anything marked translate="no" (file names and other user text).
var UNTRANSLATED_SELECTOR = "script, style, textarea, [translate=\"no\" i]";

// The three upper-case status words of the info bar and the tempo badge.
var STATUS_WORDS = [["HÖHEN", "HIGHS"], ["DAW-BPM FEHLEN", "DAW BPM UNAVAILABLE"], ["MANUELL", "MANUAL"]];

// Where the native side appends a value (a path, a count, the encoder's own
// output) after a text that has no pair of its own. What follows these, like
// what follows a phrase that ends in a space, is the value, not system text.
var VALUE_MARKERS = [" | Temp: ", "Could not write ", "UI-Fehler: ", "Korvanel startup error: "];

var exactDE = new Map();
var exactEN = new Map();
for (const pair of TEXT_PAIRS) {
  exactDE.set(pair[0].trim(), pair[1].trim());
  exactEN.set(pair[1].trim(), pair[0].trim());
}

// The pairs replaced inside status texts: those with a German text longer
// than 10 characters (short words would hit too much), longest German
// first; equal lengths keep their table order (a stable sort).
var phrases = TEXT_PAIRS
  .filter(function (pair) { return pair[0].length > 10; })
  .map(function (pair) { return { de: pair[0], en: pair[1] }; })
  .sort(function (a, b) { return b.de.length - a.de.length; });

// Per language: the phrases as [from, to] and the texts after which a value
// follows (phrases ending in white space, and the markers).
function phraseTable(lang) {
  const toGerman = lang === "de";
  const replacements = phrases.map(function (p) { return toGerman ? [p.en, p.de] : [p.de, p.en]; });
  const openers = replacements.map(function (r) { return r[0]; }).filter(function (from) { return /\s$/.test(from); });
  return {
    replacements: replacements,
    openers: openers.concat(VALUE_MARKERS),
    words: STATUS_WORDS.map(function (w) { return toGerman ? [w[1], w[0]] : w; })
  };
}
var PHRASE_TABLES = { de: phraseTable("de"), en: phraseTable("en") };

var pageLanguage = "en";
var textRecords = new WeakMap();

var WORD_CHARACTER = /[\p{L}\p{N}_]/u;
function isWordCharacter(ch) {
  return ch !== undefined && WORD_CHARACTER.test(ch);
}

// A phrase found at `at` counts only as a word of its own: not glued to
// letters or digits, and not part of a file name or path ("Mirror fold.mp4",
// "/videos/Mirror fold").
function standsAlone(text, at, length) {
  if (at > 0 && isWordCharacter(text[at])) {
    const before = text[at - 1];
    if (isWordCharacter(before) || "/\\-._~".includes(before)) return false;
  }
  const end = at + length;
  if (end < text.length && isWordCharacter(text[end - 1])) {
    const after = text[end];
    if (isWordCharacter(after)) return false;
    if ("./\\-_".includes(after) && isWordCharacter(text[end + 1])) return false;
  }
  return true;
}

function replaceWords(text, from, to) {
  let at = text.indexOf(from);
  if (at < 0) return text;
  let out = "";
  let copied = 0;
  while (at >= 0) {
    if (standsAlone(text, at, from.length)) {
      out += text.slice(copied, at) + to;
      copied = at + from.length;
      at = text.indexOf(from, copied);
    } else {
      at = text.indexOf(from, at + 1);
    }
  }
  return copied === 0 ? text : out + text.slice(copied);
}

// Index just after the first text after which a value follows; the text's
// length when there is none.
function valueStart(text, table) {
  let best = -1;
  let bestEnd = text.length;
  for (const opener of table.openers) {
    let at = text.indexOf(opener);
    while (at >= 0 && !standsAlone(text, at, opener.length)) at = text.indexOf(opener, at + 1);
    if (at < 0) continue;
    if (best < 0 || at < best || (at === best && at + opener.length > bestEnd)) {
      best = at;
      bestEnd = at + opener.length;
    }
  }
  return best < 0 ? text.length : bestEnd;
}

function startsWithPhrase(text, table) {
  const trimmed = text.trimStart();
  return table.replacements.some(function (r) { return trimmed.startsWith(r[0]); });
}

function exactLookup(text, lang) {
  const key = text.trim();
  if (key === "") return text;
  const found = (lang === "de" ? exactEN : exactDE).get(key);
  if (found === undefined) return undefined;
  const lead = text.slice(0, text.length - text.trimStart().length);
  return lead + found + text.slice(lead.length + key.length);
}

// A composed status text: the system's part gets its phrases and status
// words replaced; an appended value stays as written unless it is itself a
// known text or another system message.
function translateMessage(text, lang) {
  const table = PHRASE_TABLES[lang];
  const cut = valueStart(text, table);
  let head = text.slice(0, cut);
  for (const r of table.replacements) head = replaceWords(head, r[0], r[1]);
  for (const w of table.words) head = replaceWords(head, w[0], w[1]);
  const value = text.slice(cut);
  if (value === "") return head;
  const known = exactLookup(value, lang);
  if (known !== undefined) return head + known;
  return head + (startsWithPhrase(value, table) ? translateMessage(value, lang) : value);
}

// The status displays change many times a second with a handful of values.
var messageCache = { de: new Map(), en: new Map() };
var MESSAGE_CACHE_SIZE = 400;

function localize(raw, lang, dynamic) {
  const text = String(raw);
  const found = exactLookup(text, lang);
  if (found !== undefined) return found;
  if (!dynamic) return text;
  const cache = messageCache[lang === "de" ? "de" : "en"];
  let result = cache.get(text);
  if (result === undefined) {
    result = translateMessage(text, lang === "de" ? "de" : "en");
    if (cache.size >= MESSAGE_CACHE_SIZE) cache.clear();
    cache.set(text, result);
  }
  return result;
}

function translateTextNode(node) {
  const parent = node.parentElement;
  if (!parent || composedNodes.has(node)) return;
  const current = node.data;
  let record = textRecords.get(node);
  // White space alone never needs a translation.
  if (!record && current.trim() === "") return;
  if (parent.closest(UNTRANSLATED_SELECTOR)) return;
  if (!record) {
    record = { raw: current, last: current };
    textRecords.set(node, record);
  } else if (current !== record.last) {
    record.raw = current;
  }
  const result = localize(record.raw, pageLanguage, parent.closest(DYNAMIC_TEXT_SELECTOR) !== null);
  if (result !== current) node.data = result;
  record.last = result;
}

function translateTree(root) {
  if (root.nodeType === Node.TEXT_NODE) {
    translateTextNode(root);
    return;
  }
  if (root.nodeType !== Node.ELEMENT_NODE) return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) translateTextNode(node);
}

function chosenLanguage() {
  return $("language").value === "de" ? "de" : "en";
}

var languageObserver = null;

function refreshLanguage() {
  pageLanguage = chosenLanguage();
  document.documentElement.setAttribute("lang", pageLanguage);
  // Messages the page composed are said again in the new language; the walk
  // below then sees them as new texts.
  showMessagesAgain();
  translateTree(document.body);
  // The walk above has seen every node; its own writes need no second look.
  if (languageObserver) languageObserver.takeRecords();
  try {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, pageLanguage);
  } catch (error) {
    // Without storage the choice is simply not remembered.
  }
}

function storedLanguage() {
  try {
    return localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch (error) {
    return null;
  }
}

// Page code may set the select without a change event (the restore of the
// page settings does): any later change on the page then switches first.
function followPageChanges(mutations) {
  if (chosenLanguage() !== pageLanguage) {
    refreshLanguage();
    return;
  }
  for (const mutation of mutations) {
    if (mutation.type === "characterData") {
      translateTextNode(mutation.target);
    } else {
      for (const node of mutation.addedNodes) {
        if (node.isConnected) translateTree(node);
      }
    }
  }
}

$("language").value = storedLanguage() === "de" ? "de" : "en";
refreshLanguage();
wire("language", "change", refreshLanguage);
languageObserver = new MutationObserver(followPageChanges);
languageObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
on("restore", function () {
  if (chosenLanguage() !== pageLanguage) refreshLanguage();
});

// Every confirmation the page asks for is shown in the chosen language.
var pageConfirm = window.confirm;
window.confirm = function (message) {
  return pageConfirm.call(window, localize(message === undefined ? "" : String(message), pageLanguage, true));
};
