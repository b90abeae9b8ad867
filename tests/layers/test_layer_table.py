"""How the layering test reads the layer table and holds it against a build,
on small tables and trees of its own."""

import os
import tempfile
import unittest

from layer_table import (TableError, compare_with_build, first_header, missing_paths, owner,
                         parse_layer_table)

HEADER = "| layer | library | folder | holds | may use |\n|---|---|---|---|---|\n"

# Traps for the reader: "hidapi" and "Qt Core" must not count as the layers
# hid and core, a class named in one row lives in another row's folder, and
# the table of the next section is not part of the layers.
GOOD = """# Architecture

## Layers

Some prose, with | a pipe.

""" + HEADER + """\
| formats | `vornix_formats` | `src/formats` | parsers | the standard library (no Qt) |
| core | `vornix_core` | `src/core` | logging | formats, Qt Core |
| hid | `vornix_hid` | `src/flash/hid` | protocol | formats, the hidapi C API (no Qt) |
| flash | `vornix_flash` | `src/flash/dfu` and the worker `src/flash/hid/Worker` | workers | formats, core and hid |
| app | `vornix_app` | `src/app` | shell | every layer |

More prose.

## Seams

| edge | production | tests |
|---|---|---|
| ui | `vornix_ui` | `src/ui` |
"""


def table(*rows):
    return "## Layers\n\n" + HEADER + "".join(row + "\n" for row in rows)


ROW_FORMATS = "| formats | `vornix_formats` | `src/formats` | parsers | (no Qt) |"


class ParseTest(unittest.TestCase):
    def test_reads_every_column_of_every_row(self):
        layers = parse_layer_table(GOOD)
        self.assertEqual(list(layers), ["formats", "core", "hid", "flash", "app"])
        got = {name: (layer.library, layer.paths, layer.allowed, layer.qt_free)
               for name, layer in layers.items()}
        self.assertEqual(got, {
            "formats": ("vornix_formats", ["src/formats"], set(), True),
            "core": ("vornix_core", ["src/core"], {"formats"}, False),
            "hid": ("vornix_hid", ["src/flash/hid"], {"formats"}, True),
            "flash": ("vornix_flash", ["src/flash/dfu", "src/flash/hid/Worker"],
                      {"formats", "core", "hid"}, False),
            "app": ("vornix_app", ["src/app"], {"formats", "core", "hid", "flash"}, False),
        })

    def test_refuses_what_it_cannot_read_for_certain(self):
        cases = [
            ("no section", "# Architecture\n\n" + HEADER + ROW_FORMATS, 'no "## Layers" section'),
            ("other columns", "## Layers\n\n| layer | library | folder | may use |\n|---|---|---|---|\n",
             "no table with the columns"),
            ("table in the next section only", "## Layers\n\ntext\n\n## Next\n\n" + HEADER + ROW_FORMATS,
             "no table with the columns"),
            ("no separator", "## Layers\n\n" + HEADER.splitlines()[0] + "\n" + ROW_FORMATS,
             "not followed by |---| separators"),
            ("no rows", table(), "has no rows"),
            ("a cell short", table("| formats | `vornix_formats` | `src/formats` | (no Qt) |"),
             "4 cells, the table has 5 columns"),
            ("layer not a word", table("| Formats | `vornix_formats` | `src/formats` | x | y |"),
             'layer "Formats" is not one lower-case word'),
            ("library without backquotes", table("| formats | vornix_formats | `src/formats` | x | y |"),
             "expected one `vornix_...` in backquotes"),
            ("library of another name", table("| formats | `formats` | `src/formats` | x | y |"),
             "expected one `vornix_...` in backquotes"),
            ("layer twice", table(ROW_FORMATS, "| formats | `vornix_other` | `src/other` | x | y |"),
             'layer "formats" has a second row'),
            ("library twice", table(ROW_FORMATS, "| other | `vornix_formats` | `src/other` | x | y |"),
             "library vornix_formats has a second row"),
            ("no path", table("| formats | `vornix_formats` | src/formats | x | y |"),
             "names no path in backquotes"),
            ("path outside src", table("| formats | `vornix_formats` | `tools/formats` | x | y |"),
             'names "tools/formats", expected a path under src/'),
            ("path climbing out", table("| formats | `vornix_formats` | `src/../tools` | x | y |"),
             "expected a path under src/"),
            ("path in two rows", table(ROW_FORMATS, "| other | `vornix_other` | `src/formats` | x | y |"),
             "src/formats is named by formats and other"),
            ("Qt-free over Qt", table("| core | `vornix_core` | `src/core` | x | Qt Core |",
                                      "| hid | `vornix_hid` | `src/hid` | x | core (no Qt) |"),
             "hid is marked (no Qt) but may use core, which is not"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaises(TableError) as raised:
                    parse_layer_table(text)
                self.assertIn(message, str(raised.exception))


class BuildTest(unittest.TestCase):
    layers = parse_layer_table(GOOD)

    def test_the_most_specific_path_owns_a_file(self):
        cases = [
            ("src/flash/hid/Loader.cpp", "hid"),
            ("src/flash/hid/Worker.cpp", "flash"),
            ("src/flash/hid/Worker.h", "flash"),
            ("src/flash/hid/WorkerThread.cpp", "hid"),
            ("src/flash/dfu/sub/Tool.cpp", "flash"),
            ("src/flash/hidden/Thing.cpp", None),
            ("src/ui/Table.cpp", None),
        ]
        for source, layer in cases:
            with self.subTest(source):
                found = owner(self.layers, source)
                self.assertEqual(found.name if found else None, layer)

    def test_table_and_build_disagree(self):
        agreeing = {
            "vornix_formats": ["src/formats/Base64.cpp"],
            "vornix_core": ["src/core/Log.cpp"],
            "vornix_hid": ["src/flash/hid/Loader.cpp"],
            "vornix_flash": ["src/flash/dfu/Tool.cpp", "src/flash/hid/Worker.cpp"],
            "vornix_app": ["src/app/App.cpp"],
        }
        self.assertEqual(compare_with_build(self.layers, agreeing), [])
        cases = [
            ("library of the table not built", {k: v for k, v in agreeing.items() if k != "vornix_core"},
             "the table names vornix_core (layer core) but the build has no such library"),
            ("built library not in the table", {**agreeing, "vornix_ui": ["src/ui/Table.cpp"]},
             "the build has vornix_ui (from src/ui/Table.cpp, ...) but the table has no row for it"),
            ("source in another row's folder", {**agreeing, "vornix_hid": ["src/flash/hid/Worker.cpp"]},
             "src/flash/hid/Worker.cpp is compiled into vornix_hid "
             "but the table puts it in flash (vornix_flash)"),
            ("source in no row's folder", {**agreeing, "vornix_flash": ["src/flash/route/Worker.cpp"]},
             "src/flash/route/Worker.cpp is compiled into vornix_flash but no row's folder holds it"),
        ]
        for name, compiled, message in cases:
            with self.subTest(name):
                self.assertEqual(compare_with_build(self.layers, compiled), [message])

    def test_paths_and_headers_come_from_the_tree(self):
        with tempfile.TemporaryDirectory() as root:
            # Worker.h sorts before Writer.h but belongs to flash.
            for path in ["src/formats/B.h", "src/core/Log.h",
                         "src/flash/hid/Writer.h", "src/flash/hid/AAA.txt", "src/flash/hid/Worker.h",
                         "src/flash/dfu/Tool.h", "src/app/App.cpp"]:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                open(os.path.join(root, path), "w").close()
            self.assertEqual(missing_paths(self.layers, root), [])
            headers = {name: first_header(layer, self.layers, root) for name, layer in self.layers.items()}
            self.assertEqual(headers, {
                "formats": "src/formats/B.h",
                "core": "src/core/Log.h",
                "hid": "src/flash/hid/Writer.h",
                "flash": "src/flash/dfu/Tool.h",
                "app": None,
            })
            os.remove(os.path.join(root, "src/flash/hid/Worker.h"))
            os.remove(os.path.join(root, "src/core/Log.h"))
            os.rmdir(os.path.join(root, "src/core"))
            self.assertEqual(missing_paths(self.layers, root), [
                "core: src/core is neither a folder nor a file (without extension) of the tree",
                "flash: src/flash/hid/Worker is neither a folder nor a file (without extension) of the tree",
            ])


if __name__ == "__main__":
    unittest.main()
