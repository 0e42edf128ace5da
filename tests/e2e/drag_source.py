#!/usr/bin/python3
"""A file manager's part in a drag, for end-to-end runs: a GTK window at a
given place with one button per file, each a drag source that offers its
file as a URI list (text/uri-list), as file managers do.

    drag_source.py X Y LABEL=PATH [LABEL=PATH ...]

Each button is 200 x 100 pixels, stacked from the top of the window. Lines on
standard output: "ready" once the window shows, "sent LABEL" when a drop
target takes the data, "ended LABEL" at the end of each drag.

Runs under Debian's own Python, which has GTK's bindings (python3-gi)."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

BUTTON_WIDTH = 200
BUTTON_HEIGHT = 100


def say(text):
    print(text, flush=True)


def main():
    x, y = int(sys.argv[1]), int(sys.argv[2])
    files = [argument.split("=", 1) for argument in sys.argv[3:]]
    window = Gtk.Window(title="Korvanel test drag source")
    window.set_decorated(False)
    window.move(x, y)
    window.set_default_size(BUTTON_WIDTH, BUTTON_HEIGHT * len(files))
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    for label, path in files:
        button = Gtk.Button(label=label)
        button.set_size_request(BUTTON_WIDTH, BUTTON_HEIGHT)
        button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
        button.drag_source_add_uri_targets()
        uri = GLib.filename_to_uri(path, None)

        def give(_widget, _context, data, _info, _time, uri=uri, label=label):
            data.set_uris([uri])
            say("sent " + label)

        button.connect("drag-data-get", give)
        button.connect("drag-end", lambda _widget, _context, label=label: say("ended " + label))
        box.pack_start(button, False, False, 0)
    window.add(box)
    window.connect("map-event", lambda *_: say("ready"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
