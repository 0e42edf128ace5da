"""Runs the page in a WebKitWebView with the editor's web view settings (WebGL
on, hardware acceleration always) for the WebKitGTK benchmarks: loads `html`
under the page's made-up origin, runs `script` once it has loaded, and hands
every new document title to `on_title` until that returns True or
`limit_seconds` pass. Needs an X display (Xvfb)."""
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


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
    return finished["in_time"]
