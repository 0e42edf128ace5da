// Benchmark of the translation layer in headless Chromium (not a test): the
// time to switch the whole page between English and German (every text node
// of the body translated again), and the cost of translating one new status
// text with phrase replacement (the status displays change many times a
// second; a text seen before comes from a cache).
//
//     cd tests/page && node bench/language-bench.js [switches] [texts]
"use strict";

const { launch, openPage } = require("../support/harness");
const { median, percentile } = require("./stats");

const SWITCHES = Number(process.argv[2]) || 60;
const TEXTS = Number(process.argv[3]) || 2000;

async function main() {
  const browser = await launch({ asBrowser: true });
  try {
    const session = await openPage(browser, { clock: false });
    const result = await session.evaluate(function (counts) {
      const select = document.getElementById("language");
      const switches = [];
      for (let i = 0; i < counts[0]; i++) {
        select.value = i % 2 === 0 ? "de" : "en";
        const start = performance.now();
        select.dispatchEvent(new Event("change", { bubbles: true }));
        switches.push(performance.now() - start);
      }
      let textNodes = 0;
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      while (walker.nextNode()) textNodes += 1;
      // Distinct texts, so every one misses the cache, as a new status text does.
      const start = performance.now();
      for (let i = 0; i < counts[1]; i++) {
        localize("Encoding video ... segment " + i + " | Temp: /tmp/Korvanel-" + i, i % 2 === 0 ? "de" : "en", true);
      }
      const perText = (performance.now() - start) / counts[1];
      return { switches: switches, textNodes: textNodes, perText: perText };
    }, [SWITCHES, TEXTS]);
    await session.close();
    console.log("text nodes in the body: " + result.textNodes);
    console.log("language switch, whole page (ms): median " + median(result.switches).toFixed(2) +
      ", 90th percentile " + percentile(result.switches, 0.9).toFixed(2) + " over " + SWITCHES + " switches");
    console.log("one new status text with phrase replacement (ms): " + result.perText.toFixed(4));
  } finally {
    await browser.close();
  }
}

main().catch(function (error) {
  console.error(error);
  process.exit(1);
});
