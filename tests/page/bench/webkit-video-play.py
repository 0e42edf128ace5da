#!/usr/bin/python3
"""Background videos over 2 MiB in WebKitGTK, the engine of the editor's web
view on Linux (a check run by hand, not a benchmark). ffmpeg writes clips of
ten seconds, about 3.5 MB each, with sound: VP9 and VP8 with Opus in WebM,
HEVC with AAC in MP4 (one `hvc1`, parameter sets in the sample description,
one `hev1`, parameter sets in the stream too) and 10-bit HEVC in QuickTime
(as phones record it), and H.264 with AAC for comparison. The assembled page loads each one as the moving background, as a
chosen file is loaded, and watches it: the page's plan must feed it through
a MediaSource, and the video must keep moving (its time past six seconds
and on from its start again, pictures presented, no error of the element). The live loop is stopped, so
that the software renderer under Xvfb leaves the machine to the decoder.
Prints what the engine's MediaSource takes of the types the page produces and
of the types with sound, and each clip's result (for a clip the page did not
take, how long the load took and what the status line said); with --object-url also what
each clip does from its object URL, the way that breaks above 2 MiB.

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 tests/page/bench/webkit-video-play.py [--object-url]
"""
import json
import os
import subprocess
import sys
import tempfile

from webkit_page import DEFAULT_PAGE, run_page

WATCH_SECONDS = 6
# Per clip, for a loaded two-core machine decoding in software.
CLIP_LIMIT_SECONDS = 120

NOISE = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25,noise=alls=30:allf=t", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "10"]
X265 = ["-c:v", "libx265", "-preset", "ultrafast", "-b:v", "3M", "-pix_fmt", "yuv420p"]
CLIPS = [
    ("vp9-opus.webm", "video/webm", ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "3M", "-c:a", "libopus"]),
    ("vp8-opus.webm", "video/webm", ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "3M", "-c:a", "libopus"]),
    ("hevc-hvc1.mp4", "video/mp4", X265 + ["-x265-params", "log-level=error", "-tag:v", "hvc1", "-c:a", "aac"]),
    ("hevc-hev1.mp4", "video/mp4", X265 + ["-x265-params", "log-level=error:repeat-headers=1", "-tag:v", "hev1", "-c:a", "aac"]),
    ("hevc-main10.mov", "video/quicktime", ["-c:v", "libx265", "-preset", "ultrafast", "-b:v", "3M", "-pix_fmt", "yuv420p10le",
                                            "-x265-params", "log-level=error", "-tag:v", "hvc1", "-c:a", "aac"]),
    ("h264-aac.mp4", "video/mp4", ["-c:v", "libx264", "-preset", "ultrafast", "-b:v", "3M", "-pix_fmt", "yuv420p", "-c:a", "aac"]),
]
TYPES = [
    'video/webm; codecs="vp9"', 'video/webm; codecs="vp8"', 'video/webm; codecs="vp9,opus"', 'video/webm; codecs="vp8,opus"',
    'video/webm; codecs="vp9,vorbis"', 'video/mp4; codecs="avc1.64001e"', 'video/mp4; codecs="hvc1.1.6.L93.B0"',
    'video/mp4; codecs="hev1.1.6.L93.B0"', 'video/mp4; codecs="hvc1.2.4.L120.B0"', 'video/mp4; codecs="hvc1.1.6.L93.B0,mp4a.40.2"',
]

# Runs in the page once it has loaded; reports each clip in a title of its
# own, since the web view cuts long titles short.
STEPS = """
(function (clips, types, watch, limit, objectUrl) {
  const say = function (key, value) { document.title = "STEP " + JSON.stringify([key, value]); };
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  window.__KorvanelFrameGate.schedule = function () { return 0; };
  // Watches a playing element until its time passes `watch` seconds, then
  // on until it starts again from the beginning.
  const watched = async function (el) {
    const seen = { frames: 0, looped: false };
    const count = function () { seen.frames++; el.requestVideoFrameCallback(count); };
    if (el.requestVideoFrameCallback) el.requestVideoFrameCallback(count);
    const start = performance.now();
    let top = 0;
    while (performance.now() - start < limit * 1000 && !el.error) {
      top = Math.max(top, el.currentTime);
      if (top > watch && el.currentTime < top - 1) {
        seen.looped = true;
        break;
      }
      await wait(250);
    }
    seen.time = Math.round(top * 100) / 100;
    seen.seconds = Math.round((performance.now() - start) / 100) / 10;
    seen.error = el.error ? el.error.code + " " + el.error.message : null;
    return seen;
  };
  (async function () {
    await wait(1000);
    say("types", types.map(function (t) { return [t, MediaSource.isTypeSupported(t)]; }));
    for (const clip of clips) {
      const blob = await (await fetch("korvanel-file:///" + clip[0])).blob();
      const file = new File([blob], clip[0], { type: clip[1] });
      const row = { name: clip[0], bytes: file.size };
      try {
        const plan = await videoSourcePlan(file);
        row.type = plan && plan.type;
      } catch (error) {
        row.type = String(error.message);
      }
      const since = performance.now();
      await loadMediaCore(file);
      row.loadSeconds = Math.round((performance.now() - since) / 100) / 10;
      if (media && media.kind === "video") {
        row.sourceBuffers = media.sourceBuffers;
        Object.assign(row, await watched(media.el));
      } else {
        // Why it was not taken: the status line says.
        row.status = document.getElementById("status").textContent;
      }
      clearMedia();
      if (objectUrl) {
        const url = URL.createObjectURL(file);
        const el = makeVideo(url);
        el.play().catch(function () {});
        row.objectUrl = await watched(el);
        releaseVideo(el);
        URL.revokeObjectURL(url);
      }
      say("clip", row);
      // The view hands over only the last of titles set in one go.
      await wait(500);
    }
    say("done", null);
  })().catch(function (error) { say("error", String(error && error.stack || error)); });
})(%s, %s, %d, %d, %s);
"""


def main():
    object_url = "--object-url" in sys.argv[1:]
    with open(DEFAULT_PAGE, encoding="utf-8") as f:
        html = f.read()
    with tempfile.TemporaryDirectory() as folder:
        files = {}
        for name, _, args in CLIPS:
            path = os.path.join(folder, name)
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + NOISE + args + ["-shortest", path], check=True, timeout=600)
            files[name] = path
        failed = []
        state = {"done": False}

        def step(title):
            if not title.startswith("STEP "):
                return False
            key, value = json.loads(title[len("STEP "):])
            if key == "types":
                print("MediaSource.isTypeSupported in WebKitGTK:")
                for kind, taken in value:
                    print(f"  {'yes' if taken else 'no ':4}{kind}", flush=True)
            elif key == "clip":
                moving = value.get("sourceBuffers") is True and value.get("time", 0) > WATCH_SECONDS and value.get("looped") \
                    and value.get("frames", 0) > 0 and not value.get("error")
                if not moving:
                    failed.append(value["name"])
                print(f"{'ok  ' if moving else 'FAIL'} {value['name']} ({value['bytes'] / 1048576:.1f} MiB): plan {value.get('type')}, "
                      f"MediaSource {value.get('sourceBuffers')}, up to {value.get('time')} s, looped {value.get('looped')} after "
                      f"{value.get('seconds')} s, {value.get('frames')} pictures presented, error {value.get('error')}", flush=True)
                if "status" in value:
                    print(f"     not taken after {value.get('loadSeconds')} s; the status line: {value['status']}", flush=True)
                if "objectUrl" in value:
                    seen = value["objectUrl"]
                    print(f"     from its object URL: up to {seen['time']} s, looped {seen['looped']} after {seen['seconds']} s, "
                          f"{seen['frames']} pictures presented, error {seen['error']}", flush=True)
            elif key == "error":
                print("error: " + value, flush=True)
                failed.append("the page script")
                return True
            else:
                state["done"] = True
                return True
            return False

        script = STEPS % (json.dumps([[name, mime] for name, mime, _ in CLIPS]), json.dumps(TYPES), WATCH_SECONDS, CLIP_LIMIT_SECONDS,
                          "true" if object_url else "false")
        if not run_page(html, script, step, CLIP_LIMIT_SECONDS * len(CLIPS) * (2 if object_url else 1) + 120, files) or not state["done"]:
            failed.append("the run (no end in time)")
    if failed:
        print("FAILED: " + ", ".join(failed), flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
