#pragma once

// Page script shared by the web view's benchmark page and the bare WebKitGTK
// scheme benchmark, so both read a body the same way: `readBody(path)` fetches
// `path`, reads the body piece by piece as it arrives (keeping nothing) and
// resolves to { status, size, firstByteMs, ms }, times taken from the start of
// the fetch.
namespace korvanel::testing
{

inline const char* streamReadScript = R"js(
async function readBody(path) {
  const started = performance.now();
  const response = await fetch(path);
  const reader = response.body.getReader();
  let size = 0, firstByteMs = -1;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (firstByteMs < 0) firstByteMs = performance.now() - started;
    size += value.byteLength;
  }
  return { status: response.status, size, firstByteMs, ms: performance.now() - started };
}
)js";

} // namespace korvanel::testing
