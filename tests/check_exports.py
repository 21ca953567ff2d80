#!/usr/bin/env python3
"""Every list of the libraries' exports kept beside cmake/targets.json says
what it says: for each library, the same names in the same order, the order
of their ordinals. targets.json is the one list; the build reads it where
it can (the WebAssembly module's exports, check_binary.py's export tables),
and the lists it cannot are held to it here, so that a name dropped, added
or moved in any of them fails the test command.

    check_exports.py ROOT

A list is read by one function of LISTS, given the project's root, which
returns {library: [(name, ordinal), ...]} in the order the list has them
(ordinal None where the list has none) and raises Unreadable for a line it
cannot read. Another list is one more such function and its row in LISTS.
"""
import ast
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cmake"))
import targets  # noqa: E402


class Unreadable(Exception):
    pass


DEF_ENTRY = re.compile(r"^(\w+)\s+@(\d+)$")


def def_files(root):
    """win32/NAME.def, each library's export table on Windows: after
    LIBRARY NAME.dll and EXPORTS, one `name @ordinal` a line."""
    lists = {}
    for path in sorted((root / "win32").glob("*.def")):
        library, entries, section = None, [], None
        for number, line in enumerate(path.read_text().splitlines(), 1):
            text = line.split(";", 1)[0].strip()
            where = "%s:%d" % (path.relative_to(root), number)
            if not text:
                continue
            if text.startswith("LIBRARY "):
                library = text.split(None, 1)[1]
                if library != path.stem + ".dll":
                    raise Unreadable("%s: LIBRARY %s in %s.def" % (where, library, path.stem))
                library = path.stem
            elif text == "EXPORTS":
                section = "EXPORTS"
            elif section == "EXPORTS" and DEF_ENTRY.match(text):
                name, ordinal = DEF_ENTRY.match(text).groups()
                entries.append((name, int(ordinal)))
            else:
                raise Unreadable("%s: not a line of an export table: %r" % (where, line))
        if library is None:
            raise Unreadable("%s: no LIBRARY line" % path.relative_to(root))
        lists[library] = entries
    return lists


PYTHON_TABLE = Path("python/quendral/_library.py")


def python_table(root):
    """The Python package's table of libraries, LIBRARIES in
    python/quendral/_library.py: {library: (its variable, [(export,
    result type, argument types), ...])}, read as the literal it is,
    without importing the package (which would load the libraries)."""
    path = root / PYTHON_TABLE
    for node in ast.parse(path.read_text(), str(path)).body:
        assigned = node.targets if isinstance(node, ast.Assign) else \
            [node.target] if isinstance(node, ast.AnnAssign) else []
        if any(isinstance(t, ast.Name) and t.id == "LIBRARIES" for t in assigned):
            where = "%s:%d" % (PYTHON_TABLE, node.lineno)
            try:
                table = ast.literal_eval(node.value)
                return {library: [(name, None) for name, _, _ in exports]
                        for library, (_, exports) in table.items()}
            except (ValueError, TypeError, AttributeError) as error:
                raise Unreadable("%s: LIBRARIES is not {library: (variable, [(name, result, "
                                 "arguments), ...])}: %s" % (where, error))
    raise Unreadable("%s: no LIBRARIES table" % PYTHON_TABLE)


# (what the list is, the function reading it)
LISTS = [
    ("win32/*.def", def_files),
    (str(PYTHON_TABLE), python_table),
]


def differences(expected, entries):
    """What is wrong with one library's list, against its exports in
    targets.json (ordinals 1, 2, ... in that order)."""
    names = [name for name, _ in entries]
    problems = ["%s is missing" % name for name in expected if name not in names]
    problems += ["%s is not an export in targets.json" % name for name in names if name not in expected]
    problems += ["%s is there %d times" % (name, names.count(name)) for name in sorted(set(names))
                 if names.count(name) > 1]
    if problems:
        return problems
    for position, (name, ordinal) in enumerate(entries, 1):
        if name != expected[position - 1]:
            problems.append("%s stands %d in the list, %d in targets.json" % (name, position, expected.index(name) + 1))
        elif ordinal is not None and ordinal != position:
            problems.append("%s has ordinal %d, its place in targets.json %d" % (name, ordinal, position))
    return problems


def check(lists):
    """The problems of one list, each a line."""
    problems = ["%s is not a library in targets.json (it has %s)" % (library, ", ".join(targets.LIBRARIES))
                for library in sorted(set(lists) - set(targets.LIBRARIES))]
    for library in targets.LIBRARIES:
        if library not in lists:
            problems.append("no list of %s's exports" % library)
        else:
            problems += ["%s: %s" % (library, problem)
                         for problem in differences(targets.exports(library), lists[library])]
    return problems


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[1]
    failed = False
    for what, read in LISTS:
        try:
            problems = check(read(root))
        except Unreadable as error:
            problems = [str(error)]
        for problem in problems:
            print("%s: %s" % (what, problem))
        if not problems:
            print("%s: the exports of %s, as targets.json lists them" % (what, ", ".join(targets.LIBRARIES)))
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
