#!/usr/bin/env python3
"""Fails when a source file includes a header its layer may not use.

Each folder under src/ may include the folders its row names (paths as written after src/) and
the files beside it; the window's libraries (Qt Gui, Qt Quick, widgets) only in src/app and
presentation/desktop. The table is docs/architecture.md's, checked.
"""
import pathlib
import posixpath
import re
import sys

BASE = ["core", "data/models"]
# The first row whose folder holds the file decides; rows of a sub-folder come first.
LAYERS = [
    ("core", ["core"]),
    ("l10n", ["core", "l10n"]),
    ("data/models", BASE),
    ("mail", ["core", "mail"]),
    ("data/services", BASE + ["mail", "data/services"]),
    ("messaging", BASE + ["mail", "l10n", "data/services", "messaging"]),
    ("presentation/desktop", BASE + ["l10n", "presentation/providers", "presentation/desktop"]),
    ("presentation", BASE + ["l10n", "data/services", "messaging", "presentation/models", "presentation/providers"]),
    # The headless installation decides nothing itself: view models, and the store's reads for
    # the commands that answer records as stored.
    ("cli/headless", BASE + ["l10n", "presentation/models", "presentation/providers", "cli/headless",
                             "messaging/start_up.h", "data/services/storage_reads.h"]),
    ("cli", BASE + ["mail", "l10n", "data/services", "messaging", "presentation/models", "presentation/providers",
                    "cli"]),
    ("app", BASE + ["l10n", "data/services", "messaging", "presentation", "app"]),
]
# Headers a layer may not use though its row names their folder: the store's writes are the
# engine's (messaging) alone; the screens read through data/services/storage_reads.h.
FORBIDDEN = {
    "presentation": ["data/services/storage_service.h", "data/services/storage_statements.h",
                     "data/services/storage_schema.h"],
}
GUI = re.compile(r"#include <(Qt(Gui|Quick|Qml|Widgets)/|Q(GuiApplication|Application|Clipboard|DesktopServices|Image|"
                 r"Pixmap|Icon|Font|FontDatabase|Color|Painter|Window|Screen|Quick\w*|Qml\w*|Widget|SystemTrayIcon|"
                 r"Menu)>)")
# presentation/screens/types: the models' types as QML sees them, linked by the window alone.
GUI_FOLDERS = ("app", "presentation/desktop", "presentation/screens/types")
# The project's headers: every include in quotes, and those in angle brackets that name a folder of
# src/, which is on the include path too.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<((?:core|l10n|data|mail|messaging|presentation|cli|app)/[^>]+)>)',
                     re.M)


def layer_of(relative):
    for folder, allowed in LAYERS:
        if relative == folder or relative.startswith(folder + "/"):
            return folder, allowed
    return None, None


def main():
    src = pathlib.Path(sys.argv[1]) / "src"
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        relative = path.relative_to(src).as_posix()
        folder, allowed = layer_of(relative)
        if folder is None:
            faults.append(f"{relative}: in no layer of the table")
            continue
        text = path.read_text(encoding="utf-8")
        for quoted, bracketed in INCLUDE.findall(text):
            included = quoted or bracketed
            if (path.parent / included).exists():  # beside it or below: named from src/
                included = (path.parent / included).resolve().relative_to(src.resolve()).as_posix()
            included = posixpath.normpath(included)  # "a/./b", "a/x/../b": the file they name
            forbidden = [rule for top, rules in FORBIDDEN.items() if folder.startswith(top) for rule in rules]
            if included in forbidden or not any(included == rule or included.startswith(rule + "/") for rule in allowed):
                faults.append(f"{relative}: includes \"{included}\", which {folder}/ may not use")
        if not relative.startswith(GUI_FOLDERS):
            for match in GUI.finditer(text):
                faults.append(f"{relative}: includes <{match.group(1)[:-1]}>, a window library")
    if faults:
        print("Includes that break a layer rule (docs/architecture.md, \"Layers and build targets\"):")
        print("\n".join(faults))
        return 1
    print("every include keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
