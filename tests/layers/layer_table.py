"""The layer table of ARCHITECTURE.md, read as data.

The table under "## Layers" has the columns
"| layer | library | folder | holds | may use |". Each row becomes a Layer:

- layer: a lower-case word, the name the "may use" cells refer to;
- library: the static library, in backquotes (`vornix_...`);
- folder: every path in backquotes, relative to the repository and under
  src/. A path is a folder or one file named without its extension (the .h
  and the .cpp of one class); a file named in one row belongs to that row
  even inside another row's folder (the most specific path wins);
- may use: the layers named by their names as words, or "every layer" for
  all the others; "(no Qt)" marks a layer that must not see Qt. Anything
  else in the cell (outside libraries) is prose for the reader.

Anything the reader cannot take for certain is a TableError: a table that
half parses must never let the layering test pass.
"""

import os
import re
from dataclasses import dataclass, field

COLUMNS = ["layer", "library", "folder", "holds", "may use"]


class TableError(Exception):
    pass


@dataclass
class Layer:
    name: str
    library: str
    paths: list
    allowed: set = field(default_factory=set)
    qt_free: bool = False


def _cells(line):
    line = line.strip()
    if not (line.startswith("|") and line.endswith("|")) or len(line) < 2:
        return None
    return [cell.strip() for cell in line[1:-1].split("|")]


def _layers_section(text):
    lines = text.splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == "## Layers")
    except StopIteration:
        raise TableError('no "## Layers" section') from None
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return [(i + 1, lines[i]) for i in range(start + 1, end)]


def _names_layer(cell, name):
    # A layer is named as a word of its own: "hid" is not in "hidapi", and
    # "core" (lower case) is not "Qt Core".
    return re.search(rf"(?<![\w`/.-]){re.escape(name)}(?![\w`/.-])", cell) is not None


def parse_layer_table(text):
    """Returns {layer name: Layer} in table order or raises TableError."""
    section = _layers_section(text)
    header = next((k for k, (_, line) in enumerate(section)
                   if _cells(line) is not None
                   and [c.lower() for c in _cells(line)] == COLUMNS), None)
    if header is None:
        raise TableError('no table with the columns "| ' + " | ".join(COLUMNS)
                         + ' |" under "## Layers"')
    rows = section[header + 1:]
    if not rows or not re.fullmatch(r"\|(\s*:?-+:?\s*\|)+", rows[0][1].strip()):
        raise TableError(f"line {section[header][0]}: the header row is not followed by |---| separators")

    layers, may_use = {}, {}
    owner_of_path = {}
    for number, line in rows[1:]:
        cells = _cells(line)
        if cells is None:
            break
        where = f"line {number}"
        if len(cells) != len(COLUMNS):
            raise TableError(f"{where}: {len(cells)} cells, the table has {len(COLUMNS)} columns")
        name, library_cell, folder_cell, _, may_use_cell = cells
        if not re.fullmatch(r"[a-z][a-z0-9]*", name):
            raise TableError(f'{where}: layer "{name}" is not one lower-case word')
        if name in layers:
            raise TableError(f'{where}: layer "{name}" has a second row')
        library = re.fullmatch(r"`(vornix_[a-z0-9_]+)`", library_cell)
        if not library:
            raise TableError(f'{where}: library of "{name}" is "{library_cell}", '
                             "expected one `vornix_...` in backquotes")
        if any(other.library == library.group(1) for other in layers.values()):
            raise TableError(f"{where}: library {library.group(1)} has a second row")
        paths = re.findall(r"`([^`]*)`", folder_cell)
        if not paths:
            raise TableError(f'{where}: folder of "{name}" names no path in backquotes')
        for path in paths:
            if not re.fullmatch(r"src(/[A-Za-z0-9_][A-Za-z0-9_.-]*)+", path) or "/.." in path:
                raise TableError(f'{where}: folder of "{name}" names "{path}", '
                                 "expected a path under src/")
            if path in owner_of_path:
                raise TableError(f"{where}: {path} is named by {owner_of_path[path]} and {name}")
            owner_of_path[path] = name
        layers[name] = Layer(name, library.group(1), paths, qt_free="(no Qt)" in may_use_cell)
        may_use[name] = may_use_cell
    if not layers:
        raise TableError("the layer table has no rows")

    for name, cell in may_use.items():
        if re.search(r"\bevery layer\b", cell):
            layers[name].allowed = set(layers) - {name}
        else:
            layers[name].allowed = {other for other in layers
                                    if other != name and _names_layer(cell, other)}
    for layer in layers.values():
        if layer.qt_free:
            with_qt = sorted(o for o in layer.allowed if not layers[o].qt_free)
            if with_qt:
                raise TableError(f"{layer.name} is marked (no Qt) but may use "
                                 f"{', '.join(with_qt)}, which is not")
    return layers


def read_layer_table(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise TableError(f"cannot read {path}: {e.strerror}") from None
    try:
        return parse_layer_table(text)
    except TableError as e:
        raise TableError(f"{path}: {e}") from None


def _path_match(relative, path):
    """How specifically the table path claims a file: the path's length, or
    -1 when it does not hold the file."""
    if relative.startswith(path + "/") or os.path.splitext(relative)[0] == path:
        return len(path)
    return -1


def owner(layers, relative):
    """The layer whose most specific path holds the file (relative to the
    repository), or None."""
    best, best_length = None, -1
    for layer in layers.values():
        for path in layer.paths:
            length = _path_match(relative, path)
            if length > best_length:
                best, best_length = layer, length
    return best


def missing_paths(layers, source_root):
    """The table's paths that name neither a folder nor a file of the tree."""
    problems = []
    for layer in layers.values():
        for path in layer.paths:
            full = os.path.join(source_root, path)
            if os.path.isdir(full):
                continue
            folder, stem = os.path.split(full)
            if os.path.isdir(folder) and any(os.path.splitext(f)[0] == stem for f in os.listdir(folder)):
                continue
            problems.append(f"{layer.name}: {path} is neither a folder nor a file "
                            "(without extension) of the tree")
    return problems


def compare_with_build(layers, compiled):
    """compiled: {library: [source paths relative to the repository]}, the
    vornix_* libraries the build makes of sources under src/. Returns the
    ways the table and the build disagree, as messages."""
    problems = []
    by_library = {layer.library: layer for layer in layers.values()}
    for library in sorted(set(by_library) - set(compiled)):
        problems.append(f"the table names {library} (layer {by_library[library].name}) "
                        "but the build has no such library")
    for library in sorted(set(compiled) - set(by_library)):
        problems.append(f"the build has {library} (from {compiled[library][0]}, ...) "
                        "but the table has no row for it")
    for library in sorted(set(compiled) & set(by_library)):
        for source in sorted(compiled[library]):
            holder = owner(layers, source)
            if holder is None:
                problems.append(f"{source} is compiled into {library} but no row's folder holds it")
            elif holder.library != library:
                problems.append(f"{source} is compiled into {library} but the table puts it in "
                                f"{holder.name} ({holder.library})")
    return problems


def first_header(layer, layers, source_root):
    """The first header in sorted order that the layer's paths hold and no
    more specific path of another row claims."""
    candidates = []
    for path in layer.paths:
        full = os.path.join(source_root, path)
        if os.path.isdir(full):
            for directory, _, files in os.walk(full):
                candidates += [os.path.relpath(os.path.join(directory, f), source_root)
                               for f in files if f.endswith(".h")]
        elif os.path.isfile(full + ".h"):
            candidates.append(path + ".h")
    owned = sorted(c for c in candidates if owner(layers, c) is layer)
    return owned[0] if owned else None
