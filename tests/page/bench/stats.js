// Order statistics of the benchmarks' timings.
"use strict";

function median(list) {
  const sorted = list.slice().sort(function (a, b) { return a - b; });
  return sorted[Math.floor(sorted.length / 2)];
}

function percentile(list, p) {
  const sorted = list.slice().sort(function (a, b) { return a - b; });
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

module.exports = { median, percentile };
