#!/usr/bin/env python3
# The soak's paste target: a GTK window with one text view, titled by the first argument. Every
# change of its text is written whole to the file of the second argument (written beside it,
# then moved into place, so a reader never sees half of it).
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main() -> None:
    title, out = sys.argv[1], sys.argv[2]
    window = Gtk.Window(title=title)
    window.set_default_size(600, 400)
    view = Gtk.TextView()
    buffer = view.get_buffer()

    def save(_buffer: Gtk.TextBuffer) -> None:
        text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        with open(out + ".part", "w", encoding="utf-8") as part:
            part.write(text)
        os.replace(out + ".part", out)

    buffer.connect("changed", save)
    save(buffer)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()
