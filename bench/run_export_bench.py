#!/usr/bin/env python3
"""A whole export in the real standalone program, timed (not a test): the
end-to-end export run (tests/e2e) with a generated drum track of the given
length, at 720p or 1080p and 30 fps. Prints the wall time of the render and of
the whole export after the recording against the audio's length, the render
rate, what one frame's drawing, JPEG encoding and sending cost in the real
web view (export-bench-page.js) with their share of the render, and the web
process's memory while it renders. Needs the test build (KORVANEL_TEST_HOOKS).

    python3 bench/run_export_bench.py --program build/Korvanel_artefacts/Release/Standalone/Korvanel [--seconds 60] [--resolution 720]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from jack_session import JackServer, write_dialog_answers, write_standalone_settings  # noqa: E402
from run_export_e2e import FPS, probe, write_drum_track  # noqa: E402
from xvfb_session import XvfbDisplay, end_program, wait_for, web_process_memory  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--resolution", default="720", choices=["720", "1080"])
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home, XvfbDisplay(1920, 1080) as display, JackServer() as jack:
        track = os.path.join(home, "drums.wav")
        output = os.path.join(home, "export.mp4")
        answers = os.path.join(home, "answers.txt")
        script = os.path.join(home, "page.js")
        write_drum_track(track, args.seconds)
        write_dialog_answers(answers, {"Choose an audio file": track, "Choose ffmpeg.exe": "/usr/bin/ffmpeg", "Save MP4": output})
        write_standalone_settings(home, jack)
        with open(script, "w") as f:
            f.write(f"window.__exportResolution = {json.dumps(args.resolution)};\n")
            for part in (os.path.join(HERE, "export-bench-page.js"), os.path.join(HERE, "..", "tests", "e2e", "export_driver.js")):
                with open(part) as source:
                    f.write(source.read() + "\n")
        env = jack.environment(display.environment(home))
        env["KORVANEL_TEST_DIALOG_ANSWERS"] = answers
        env["KORVANEL_TEST_PAGE_SCRIPT"] = script
        env["KORVANEL_WEBVIEW_LOG"] = os.path.join(home, "webview.log")
        console = os.path.join(home, "console.txt")
        with open(console, "w") as out:
            app = subprocess.Popen([args.program], env=env, stdout=out, stderr=subprocess.STDOUT)
        seen = {}
        memory = []

        def follow():
            with open(console, errors="replace") as f:
                for line in f:
                    for prefix in ("korvanel-e2e: ", "korvanel-bench: "):
                        if prefix in line:
                            text = line.split(prefix, 1)[1].strip()
                            key = prefix + ("result" if prefix == "korvanel-bench: " else text.split(" ")[0])
                            if key not in seen:
                                seen[key] = (time.monotonic(), text)
            if "korvanel-e2e: captureDone" in seen and "korvanel-e2e: rendered" not in seen:
                memory.append(web_process_memory(app.pid))
            return any(k.startswith("korvanel-bench: ") for k in seen) or "korvanel-e2e: failed:" in seen or app.poll() is not None

        try:
            wait_for(lambda: follow() or time.sleep(2), 4 * 3600)
        finally:
            end_program(app)

        for key, (_, text) in sorted(seen.items(), key=lambda item: item[1][0]):
            print("  " + text[:300])
        stopped = seen.get("korvanel-e2e: stopped")
        saved = seen.get("korvanel-e2e: saved:")
        rendered = seen.get("korvanel-e2e: rendered")
        bench = seen.get("korvanel-bench: result")
        if not (stopped and saved and rendered and bench):
            print("the export did not finish; see " + console)
            return 1
        video = [s for s in probe(output).get("streams", []) if s.get("codec_type") == "video"]
        frames = int(video[0].get("nb_read_frames", 0)) if video else 0
        render_seconds = float(rendered[1].split(" ")[2])
        after_stop = saved[0] - stopped[0]
        unit = json.loads(bench[1])
        print(f"{args.resolution}p, {args.seconds:.0f} s of audio, {frames} frames")
        print(f"  render: {render_seconds:.0f} s = {frames / render_seconds:.2f} frames/s = {render_seconds / args.seconds:.2f} x the audio")
        print(f"  stop to saved MP4: {after_stop:.0f} s = {after_stop / args.seconds:.2f} x the audio")
        draw, encode = unit["drawMs"] * frames / 1000, unit["encodeMs"] * frames / 1000
        send = unit["sendMsPerMB"] * unit["imageBytes"] * frames / 1e6 / 1000
        print(f"  one frame: drawing {unit['drawMs']:.0f} ms ({100 * draw / render_seconds:.0f}% of the render), JPEG "
              f"{unit['encodeMs']:.0f} ms, {unit['imageBytes'] / 1024:.0f} KiB ({100 * encode / render_seconds:.0f}% if none overlapped), "
              f"sending {unit['sendMsPerMB']:.0f} ms/MB ({100 * send / render_seconds:.0f}%)")
        if memory:
            step = max(1, len(memory) // 10)
            print("  web process memory during the render (MB, every " + str(2 * step) + " s): "
                  + ", ".join(f"{m:.0f}" for m in memory[::step]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
