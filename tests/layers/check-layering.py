#!/usr/bin/env python3
"""Proves that the build keeps the layers apart, as ARCHITECTURE.md says.

The layer table of ARCHITECTURE.md is the one statement of the layers (see
layer_table.py for how it is read). The script first holds the table against
the build: every library it names must be built, every vornix_* library built
from src/ must have a row, and every source of a library must lie in that
library's folder. Then, for every layer, it takes the compile command of the
first source of its folder in sorted order (compile_commands.json of the
build tree) and compiles, with exactly those flags, a one-line probe that
includes the first header of each layer's folder. A header of a layer the
row "may use" must compile; a header of any other layer must fail with
"No such file". A layer marked (no Qt) must also fail to find <QObject>.

usage: check-layering.py BUILD_DIR ARCHITECTURE.md
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

from layer_table import TableError, compare_with_build, first_header, missing_paths, read_layer_table


def probe_command(entry, probe):
    args = entry.get("arguments") or shlex.split(entry["command"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-MD", "-MMD") or arg == entry["file"]:
            continue
        out.append(arg)
    return out + ["-fsyntax-only", probe]


def object_file(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    return args[args.index("-o") + 1] if "-o" in args else ""


def compile_probe(entry, include, workdir):
    probe = os.path.join(workdir, include.replace("/", "_").replace("<", "").replace(">", "") + ".cpp")
    with open(probe, "w") as f:
        f.write(f"#include {include}\n" if include.startswith("<") else f'#include "{include}"\n')
    result = subprocess.run(probe_command(entry, probe), cwd=entry["directory"],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stderr


def compile_entries(build, source_root):
    """{library: {source relative to the repository: compile entry}} for the
    vornix_* libraries built from sources under src/."""
    database = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(database):
        raise FileNotFoundError(f"no {database}: the build tree is not configured")
    with open(database) as f:
        entries = json.load(f)
    compiled = {}
    for e in entries:
        library = re.search(r"(?:^|/)CMakeFiles/(vornix_[a-z0-9_]+)\.dir/", object_file(e))
        source = os.path.relpath(os.path.realpath(os.path.join(e["directory"], e["file"])), source_root)
        if library and source.startswith("src/"):
            compiled.setdefault(library.group(1), {})[source] = e
    return compiled


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1])
        return 2
    build, table = argv[1], argv[2]
    source_root = os.path.realpath(os.path.dirname(os.path.abspath(table)))
    try:
        layers = read_layer_table(table)
    except TableError as e:
        print(f"the layer table cannot be read: {e}")
        return 1
    try:
        compiled = compile_entries(build, source_root)
    except (OSError, ValueError) as e:
        print(f"the build's compile commands cannot be read: {e}")
        return 1
    problems = missing_paths(layers, source_root) + compare_with_build(
        layers, {library: sorted(sources) for library, sources in compiled.items()})

    probes = {}
    for layer in layers.values():
        sources = sorted(compiled.get(layer.library, {}))
        header = first_header(layer, layers, source_root)
        if not sources or header is None:
            missing = f"source compiled into {layer.library}" if not sources else "header"
            problems.append(f"{layer.name}: no {missing} in {', '.join(layer.paths)}")
            continue
        probes[layer.name] = (compiled[layer.library][sources[0]], header.removeprefix("src/"))
        print(f"{layer.name}: probes with the flags of {sources[0]}, includes {header.removeprefix('src/')}")
    if problems:
        print(f"the layer table of {table} and the build disagree:")
        print("  " + "\n  ".join(problems))
        return 1

    jobs = []
    for layer, (entry, _) in probes.items():
        for other, (_, header) in probes.items():
            jobs.append((layer, other, header, other == layer or other in layers[layer].allowed, entry))
        if layers[layer].qt_free:
            jobs.append((layer, "Qt", "<QObject>", False, entry))

    failures = 0
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        futures = [(job, pool.submit(compile_probe, job[4], job[2], work)) for job in jobs]
        for (layer, other, header, allowed, _), future in futures:
            ok, stderr = future.result()
            if ok == allowed and (ok or "No such file" in stderr):
                continue
            failures += 1
            if ok:
                rule = "is marked (no Qt)" if other == "Qt" else f"may not use {other}"
                print(f"{layer} including {header} compiles, but the table says {layer} {rule}")
            elif allowed:
                print(f"{layer} including {header} fails, but the table says {layer} may use {other}")
            else:
                print(f"{layer} including {header} ({other}) fails for another reason than no such file")
            if not ok:
                print("  " + "\n  ".join(stderr.strip().splitlines()[:5]))
    print(f"{len(jobs)} probes, {failures} wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
