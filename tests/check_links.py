#!/usr/bin/env python3
"""Every relative link in the project's Markdown pages leads somewhere: the
file or folder exists, and an anchor (#name) names a heading or an
<a id="..."> of the page it points into. The reference moved out of the
README into docs/ once; a link left behind would send a reader nowhere
without a word.

    check_links.py ROOT [PAGE.md ...]    (default: README.md, CHANGELOG.md,
                                          win32/README.md, python/README.md, docs/*.md)
"""
import glob
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
EXPLICIT = re.compile(r"<a\s+(?:id|name)=\"([^\"]+)\"", re.IGNORECASE)
FENCE = re.compile(r"^\s*(```|~~~)")


def prose(text):
    """The page's lines outside fenced code, with inline code spans blanked."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", "``", line)


def slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped,
    spaces to hyphens."""
    text = re.sub(r"<[^>]+>", "", heading).replace("`", "")
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = "".join(c for c in text.lower() if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        names, seen = set(), {}
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for _, line in prose(text):
            names.update(EXPLICIT.findall(line))
            m = HEADING.match(line)
            if m:
                base = slug(m.group(2))
                n = seen.get(base, 0)
                seen[base] = n + 1
                names.add(base if n == 0 else "%s-%d" % (base, n))
        cache[path] = names
    return cache[path]


def check(root, page):
    problems = []
    full = os.path.join(root, page)
    with open(full, encoding="utf-8") as f:
        text = f.read()
    for number, line in prose(text):
        targets = LINK.findall(line)
        m = REFERENCE.match(line)
        if m:
            targets.append(m.group(1))
        for target in targets:
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
                continue  # http:, https:, mailto: and the like: not ours to check
            file_part, _, anchor = target.partition("#")
            where = os.path.normpath(os.path.join(os.path.dirname(full), file_part)) if file_part else full
            if not os.path.exists(where):
                problems.append("%s:%d: %s: no such file" % (page, number, target))
            elif anchor and where.endswith(".md") and anchor not in anchors(where):
                problems.append("%s:%d: %s: no such anchor in %s"
                                % (page, number, target, os.path.relpath(where, root)))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    pages = sys.argv[2:] or (["README.md", "CHANGELOG.md", "win32/README.md", "python/README.md"]
                             + sorted(os.path.relpath(p, root)
                                      for p in glob.glob(os.path.join(root, "docs", "*.md"))))
    problems = []
    for page in pages:
        problems += check(root, page)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print("check_links: %d broken link(s)" % len(problems), file=sys.stderr)
        return 1
    print("check_links: every relative link in %d pages resolves" % len(pages))
    return 0


if __name__ == "__main__":
    sys.exit(main())
