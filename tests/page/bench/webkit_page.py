"""Runs the page in a WebKitWebView with the editor's web view settings (WebGL
on, hardware acceleration always) for the WebKitGTK benchmarks and checks. `run_page`
loads `html` under the page's made-up origin, runs `script` once it has
loaded, and hands every new document title to `on_title` until that returns
True or `limit_seconds` pass; `measure_in_webkit` runs a measuring script that
ends by setting the title to "RESULT " followed by JSON and returns that
object. Files named in `files` are served to the page at
"korvanel-file:///<name>" (fetch them; the page keeps its origin), whole or,
with "?from=A&to=B", the bytes [A, B) as the editor serves a media slot's. Needs an X
display (Xvfb)."""
import json
import os

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
gi.require_version("Soup", "3.0")
from gi.repository import Gio, GLib, Gtk, Soup, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# The assembled page, as the page tests find it.
DEFAULT_PAGE = os.environ.get("KORVANEL_PAGE_FILE") or os.path.join(HERE, "..", "..", "..", "build", "generated", "webui", "index.html")


FILE_SCHEME = "korvanel-file"


def _file_server(files):
    def serve(request):
        path = files.get(request.get_path().lstrip("/"))
        if path is None:
            request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not served: " + request.get_path(), Gio.IOErrorEnum.NOT_FOUND))
            return
        file = Gio.File.new_for_path(path)
        size = file.query_info("standard::size", 0, None).get_size()
        query = dict(part.split("=", 1) for part in request.get_uri().partition("?")[2].split("&") if "=" in part)
        if "from" in query:
            # A part, as the editor serves a slot's: the bytes [from, to).
            start, end = int(query["from"]), min(size, int(query["to"]))
            with open(path, "rb") as f:
                f.seek(start)
                data = f.read(max(0, end - start))
            response = WebKit2.URISchemeResponse.new(Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data)), len(data))
        else:
            response = WebKit2.URISchemeResponse.new(file.read(None), size)
        response.set_content_type("application/octet-stream")
        # The page's own origin fetches these, so the scheme takes part in CORS.
        headers = Soup.MessageHeaders.new(Soup.MessageHeadersType.RESPONSE)
        headers.append("Access-Control-Allow-Origin", "*")
        response.set_http_headers(headers)
        request.finish_with_response(response)
    return serve


def _web_view(files):
    """A web view; one serving `files` gets a context of its own, which ends
    with the view: the default context would call the server back while the
    interpreter shuts down."""
    if not files:
        return WebKit2.WebView()
    context = WebKit2.WebContext.new()
    context.register_uri_scheme(FILE_SCHEME, _file_server(files))
    # Fetched from an https page: a secure scheme, with CORS.
    security = context.get_security_manager()
    security.register_uri_scheme_as_secure(FILE_SCHEME)
    security.register_uri_scheme_as_cors_enabled(FILE_SCHEME)
    return WebKit2.WebView(web_context=context)


def run_page(html, script, on_title, limit_seconds, files=None):
    """Returns False when the time ran out."""
    window = Gtk.Window()
    window.set_default_size(1600, 1000)
    view = _web_view(files)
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
        finished["timer"] = None
        Gtk.main_quit()
        return False

    view.connect("load-changed", loaded)
    view.connect("notify::title", title_changed)
    finished["timer"] = GLib.timeout_add_seconds(int(limit_seconds), give_up)
    view.load_html(html, "https://korvanel.test/")
    window.show_all()
    Gtk.main()
    # A later page must not be ended by this one's time limit.
    if finished["timer"] is not None:
        GLib.source_remove(finished["timer"])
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


def page_view():
    """The web view that run_page shows: its window's child."""
    for window in Gtk.Window.list_toplevels():
        child = window.get_child() if isinstance(window, Gtk.Window) else None
        if isinstance(child, WebKit2.WebView):
            return child
    raise RuntimeError("no web view")


def go_on():
    """Lets a page that waits for the driver go on (it calls window.__benchGo)."""
    page_view().evaluate_javascript("window.__benchGo();", -1, None, None, None, None, None)
