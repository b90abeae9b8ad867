#!/usr/bin/python3
"""Checks that each translation is complete and up to date.

  check-translations.py LUPDATE SOURCE_DIR FILE.ts...

lupdate lists the translatable texts of SOURCE_DIR afresh. Every .ts file must
hold exactly those texts (none missing, none left from texts that are gone),
each with a translation that is neither empty nor marked unfinished, and
with the same placeholders (%1, %2, ...) as its English text."""

import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path


def messages(ts_file):
    found = {}
    for context in ET.parse(ts_file).getroot().iter("context"):
        name = context.find("name").text
        for message in context.iter("message"):
            key = (name, message.find("source").text,
                   (message.findtext("comment") or ""))
            found[key] = message.find("translation")
    return found


def placeholders(text):
    return sorted(re.findall(r"%\d+", text or ""))


def main():
    lupdate, sources, ts_files = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory() as tmp:
        fresh = Path(tmp) / "fresh.ts"
        subprocess.run([lupdate, "-silent", "-locations", "none", "-no-obsolete", sources,
                        "-ts", str(fresh)], check=True)
        expected = set(messages(fresh))
    if not expected:
        sys.exit("lupdate found no translatable text in " + sources)
    problems = []
    for ts_file in ts_files:
        name = Path(ts_file).name
        held = messages(ts_file)
        for context, source, _ in sorted(expected - set(held)):
            problems.append(f"{name}: not translated: {context}: {source!r}")
        for context, source, _ in sorted(set(held) - expected):
            problems.append(f"{name}: no longer in the code: {context}: {source!r}")
        for (context, source, _), translation in sorted(held.items()):
            kind = translation.get("type")
            if kind:
                problems.append(f"{name}: {kind}: {context}: {source!r}")
            elif not (translation.text or "").strip():
                problems.append(f"{name}: empty translation: {context}: {source!r}")
            elif placeholders(translation.text) != placeholders(source):
                problems.append(f"{name}: placeholders differ: {context}: {source!r} -> "
                                f"{translation.text!r}")
    for problem in problems:
        print(problem)
    print(f"{len(expected)} texts, {len(ts_files)} translations, {len(problems)} problems")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
