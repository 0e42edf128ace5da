"""Runs a measuring script in the assembled page inside a plain WebKitWebView
(WebKitGTK with the editor's web view settings: WebGL on, hardware
acceleration always) and returns what the script reports. The script ends by
setting the document title to "RESULT " followed by JSON. Used by the WebKit
benchmarks; needs a display such as Xvfb."""
import json
import os

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PAGE = os.path.join(HERE, "..", "..", "..", "build", "generated", "webui", "index.html")


def measure_in_webkit(page, script, timeout_seconds):
    """Loads `page` (a file), runs `script` once it has loaded and returns the
    reported object, or {"error": ...} when nothing came in time."""
    with open(page, encoding="utf-8") as f:
        html = f.read()
    window = Gtk.Window()
    window.set_default_size(1600, 1000)
    view = WebKit2.WebView()
    settings = view.get_settings()
    settings.set_enable_webgl(True)
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.ALWAYS)
    window.add(view)
    outcome = {}

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            view.evaluate_javascript(script, -1, None, None, None, None, None)

    def title_changed(_view, _param):
        title = view.get_title() or ""
        if title.startswith("RESULT "):
            outcome.update(json.loads(title[len("RESULT "):]))
            Gtk.main_quit()

    def give_up():
        outcome["error"] = "no result in time"
        Gtk.main_quit()
        return False

    view.connect("load-changed", loaded)
    view.connect("notify::title", title_changed)
    GLib.timeout_add_seconds(int(timeout_seconds), give_up)
    view.load_html(html, "https://korvanel.test/")
    window.show_all()
    Gtk.main()
    window.destroy()
    return outcome
