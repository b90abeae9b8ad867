#!/usr/bin/python3
"""A pseudo translation of every text of the code, for the translation test.

  make-pseudo-translation.py LUPDATE LRELEASE SOURCE_DIR OUT.qm

lupdate lists the translatable texts of SOURCE_DIR; each one's translation
becomes the English text between the markers "⟦" and "⟧", and lrelease
compiles the result. A window text that shows without the markers under this
translation does not go through the translation system."""

import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

OPEN, CLOSE = "\u27e6", "\u27e7"


def main():
    lupdate, lrelease, sources, out = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as tmp:
        listed = Path(tmp) / "pseudo.ts"
        subprocess.run([lupdate, "-silent", "-locations", "none", "-no-obsolete", sources,
                        "-ts", str(listed)], check=True)
        tree = ET.parse(listed)
        root = tree.getroot()
        root.set("language", "en_XA")
        count = 0
        for message in root.iter("message"):
            translation = message.find("translation")
            translation.text = OPEN + message.find("source").text + CLOSE
            translation.attrib.pop("type", None)
            count += 1
        if count == 0:
            sys.exit("lupdate found no translatable text in " + sources)
        filled = Path(tmp) / "pseudo-filled.ts"
        tree.write(filled, encoding="utf-8", xml_declaration=True)
        subprocess.run([lrelease, "-silent", str(filled), "-qm", out], check=True)


if __name__ == "__main__":
    main()
