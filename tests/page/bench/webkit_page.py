"""Runs the page in a WebKitWebView with the editor's web view settings (WebGL
on, hardware acceleration always) for the WebKitGTK benchmarks. `run_page`
loads `html` under the page's made-up origin, runs `script` once it has
loaded, and hands every new document title to `on_title` until that returns
True or `limit_seconds` pass; `measure_in_webkit` runs a measuring script that
ends by setting the title to "RESULT " followed by JSON and returns that
object. Needs an X display (Xvfb)."""
import json
import os

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PAGE = os.path.join(HERE, "..", "..", "..", "build", "generated", "webui", "index.html")


def run_page(html, script, on_title, limit_seconds):
    """Returns False when the time ran out."""
    window = Gtk.Window()
    window.set_default_size(1600, 1000)
    view = WebKit2.WebView()
    settings = view.get_settings()
    settings.set_enable_webgl(True)
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.ALWAYS)
    window.add(view)
    finished = {"in_time": True}

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            view.evaluate_javascript(script, -1, None, None, None, None, None)

    def title_changed(_view, _param):
        if on_title(view.get_title() or ""):
            Gtk.main_quit()

    def give_up():
        finished["in_time"] = False
        Gtk.main_quit()
        return False

    view.connect("load-changed", loaded)
    view.connect("notify::title", title_changed)
    GLib.timeout_add_seconds(int(limit_seconds), give_up)
    view.load_html(html, "https://korvanel.test/")
    window.show_all()
    Gtk.main()
    window.destroy()
    return finished["in_time"]


def measure_in_webkit(page, script, timeout_seconds):
    """Loads `page` (a file), runs `script` once it has loaded and returns the
    reported object, or {"error": ...} when nothing came in time."""
    with open(page, encoding="utf-8") as f:
        html = f.read()
    outcome = {}

    def on_title(title):
        if not title.startswith("RESULT "):
            return False
        outcome.update(json.loads(title[len("RESULT "):]))
        return True

    if not run_page(html, script, on_title, timeout_seconds):
        outcome["error"] = "no result in time"
    return outcome
