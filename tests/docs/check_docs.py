#!/usr/bin/env python3
"""Checks the documents: README.md and docs/*.md.

- Every relative link and image names a file or folder of the source tree,
  and a `#anchor` names a heading of the file it points into (GitHub's
  anchors: lower case, punctuation dropped, spaces as hyphens).
- Every tree path quoted as inline code (`scripts/...`, `tests/...`, ...)
  exists, so a moved or renamed file cannot leave the text behind.
- Every command in a code block of the README exists: a project command
  (`build/...`, `scripts/...`, `.ci/run`, or a name starting with
  `tessaron`) in the build or the tree; a system command on PATH or a Debian
  package of scripts/deps/*.txt. In docs/*.md the project commands are
  checked the same way (their system commands include hosts the project
  only documents, such as ecasound).

Usage: check_docs.py --source DIR --build DIR [--not-built PATH,...]
  --not-built: build paths (relative to the build folder) this build leaves
  out on purpose, such as tools/bench under the sanitizers; commands there are
  not looked for.
Prints one line per fault and exits 1 if there is any.
"""
import argparse
import glob
import os
import re
import shlex
import shutil
import sys

# Top folders of the tree whose paths, quoted as code, must exist.
TREE_FOLDERS = ("scripts", "tests", "docs", "bundle", "plugin", "engine", "params", "blocks", "ui", "tools",
                "cmake", "fuzz", "benchmarks", ".ci")
# Words that run the next word as the command.
PREFIXES = {"sudo", "env", "exec", "time", "nice"}
INTERPRETERS = {"bash", "sh", "python3", "/usr/bin/python3", "python"}
# Commands whose Debian package has another name (packages of scripts/deps/).
COMMAND_PACKAGES = {"lv2info": "lilv-utils", "lv2apply": "lilv-utils", "lv2ls": "lilv-utils",
                    "jackd": "jackd2", "jack_metro": "jackd2", "jack_rec": "jackd2",
                    "lv2_validate": "lv2-dev", "jalv.gtk3": "jalv", "jalv.qt5": "jalv", "Xvfb": "xvfb"}


def slug(heading):
    """GitHub's anchor of a heading."""
    text = re.sub(r"`([^`]*)`", r"\1", heading.strip()).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def split_blocks(text):
    """(prose lines, code blocks): fenced blocks, and indented blocks that
    follow a blank line (list items indent their code by six)."""
    prose, blocks = [], []
    lines = text.split("\n")
    i = 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        if line.lstrip().startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].lstrip().startswith("```"):
                j += 1
            blocks.append(lines[i + 1:j])
            i = j + 1
            previous_blank = False
            continue
        if previous_blank and line.startswith("    ") and line.strip():
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                block.append(lines[i])
                i += 1
            blocks.append([b for b in block if b.strip()])
            previous_blank = True
            continue
        prose.append(line)
        previous_blank = not line.strip()
        i += 1
    return prose, blocks


def headings(path):
    """The anchors of a Markdown file's headings (duplicates numbered)."""
    with open(path, encoding="utf-8") as f:
        prose, _ = split_blocks(f.read())
    seen = {}
    anchors = set()
    for line in prose:
        m = re.match(r"#{1,6}\s+(.*)", line)
        if m:
            s = slug(m.group(1))
            n = seen.get(s, 0)
            anchors.add(s if n == 0 else f"{s}-{n}")
            seen[s] = n + 1
    return anchors


def deps_packages(source):
    packages = set()
    folder = os.path.join(source, "scripts", "deps")
    for name in os.listdir(folder):
        if name.endswith(".txt"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                packages.update(line.split("#")[0].strip() for line in f)
    packages.discard("")
    return packages


def build_programs(build):
    """Names of the executables the build made (outside CMake's own files)."""
    names = set()
    for root, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d not in ("CMakeFiles", "_deps", "Testing") and not d.startswith(".")]
        for f in files:
            p = os.path.join(root, f)
            if os.access(p, os.X_OK) and not f.endswith((".so", ".sh", ".py", ".cmake")):
                names.add(f)
    return names


def commands_of(line):
    """The commands of one shell line: each element of a pipe or list, as
    its words, environment assignments and prefixes left out."""
    line = re.sub(r"(^|\s)#.*$", "", line)  # a comment (a '#' inside a word stays)
    try:
        words = shlex.split(line, comments=False)
    except ValueError:
        words = line.split()
    commands, current = [], []
    for w in words + [";"]:
        if w in ("|", "||", "&&", ";", "&"):
            if current:
                commands.append(current)
            current = []
        else:
            current.append(w)
    result = []
    for c in commands:
        while c and (re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", c[0]) or c[0] in PREFIXES):
            c = c[1:]
        if c:
            result.append(c)
    return result


class Checker:
    def __init__(self, source, build, not_built):
        self.source = os.path.abspath(source)
        self.build = os.path.abspath(build)
        self.not_built = [p.strip("/") for p in not_built if p]
        self.packages = deps_packages(self.source)
        self.programs = build_programs(self.build)
        self.faults = []
        self.anchor_cache = {}

    def fault(self, doc, message):
        self.faults.append(f"{os.path.relpath(doc, self.source)}: {message}")

    def anchors(self, path):
        if path not in self.anchor_cache:
            self.anchor_cache[path] = headings(path)
        return self.anchor_cache[path]

    def check_links(self, doc, prose):
        text = "\n".join(prose)
        text = re.sub(r"`[^`]*`", "", text)  # inline code holds no links
        for target in re.findall(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", text):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # https:, mailto:
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
            if not os.path.exists(resolved):
                self.fault(doc, f"link to a missing file: {target}")
                continue
            if anchor and resolved.endswith(".md") and anchor not in self.anchors(resolved):
                self.fault(doc, f"link to a missing heading: {target}")

    def check_tree_paths(self, doc, prose):
        for span in re.findall(r"`([^`\n]+)`", "\n".join(prose)):
            if not re.fullmatch(r"(%s)/[\w./-]*" % "|".join(re.escape(f) for f in TREE_FOLDERS), span):
                continue
            if "..." in span:
                continue  # an elision, such as `scripts/...`
            path = os.path.join(self.source, span)
            # `tools/render/PluginHost` names the pair PluginHost.h and .cpp.
            if not os.path.exists(path) and not glob.glob(glob.escape(path) + ".*"):
                self.fault(doc, f"names a path that is not in the tree: {span}")

    def project_command(self, word):
        """None if `word` is no project command; else whether it exists."""
        if word.startswith("build/"):
            rel = word[len("build/"):]
            if any(rel == p or rel.startswith(p + "/") for p in self.not_built):
                return True
            return os.path.exists(os.path.join(self.build, rel))
        if word.startswith(("scripts/", ".ci/", "tests/", "tools/")):
            return os.path.isfile(os.path.join(self.source, word))
        if word.startswith("tessaron"):
            return word in self.programs or any(word == os.path.basename(p) for p in self.not_built)
        return None

    def system_command(self, word):
        return (shutil.which(word) is not None or word in self.packages
                or COMMAND_PACKAGES.get(word) in self.packages)

    def check_commands(self, doc, blocks, system_too):
        for block in blocks:
            joined, pending = [], ""
            for line in block:  # continuation lines joined
                if line.rstrip().endswith("\\"):
                    pending += line.rstrip()[:-1] + " "
                else:
                    joined.append(pending + line)
                    pending = ""
            for line in joined:
                for words in commands_of(line.strip()):
                    self.check_command(doc, words, system_too)

    def check_command(self, doc, words, system_too):
        first = words[0]
        if first in INTERPRETERS and len(words) > 1 and not words[1].startswith("-"):
            if not self.system_command(first):
                self.fault(doc, f"a command that is not installed: {first}")
            first = words[1]
        found = self.project_command(first)
        if found is False:
            self.fault(doc, f"a command that is neither in the build nor in the tree: {first}")
        elif found is None and system_too:
            if re.fullmatch(r"[\w.+/-]+", first) is None:
                self.fault(doc, f"a code line that is no command: {' '.join(words)}")
            elif not self.system_command(first):
                self.fault(doc, f"a command neither on PATH nor in scripts/deps/*.txt: {first}")

    def check(self, doc, readme):
        with open(doc, encoding="utf-8") as f:
            prose, blocks = split_blocks(f.read())
        self.check_links(doc, prose)
        self.check_tree_paths(doc, prose)
        self.check_commands(doc, blocks, system_too=readme)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--not-built", default="")
    args = ap.parse_args()
    checker = Checker(args.source, args.build, args.not_built.split(","))
    readme = os.path.join(checker.source, "README.md")
    docs = os.path.join(checker.source, "docs")
    checker.check(readme, readme=True)
    for name in sorted(os.listdir(docs)):
        if name.endswith(".md"):
            checker.check(os.path.join(docs, name), readme=False)
    for line in checker.faults:
        print(line)
    print(f"{len(checker.faults)} fault(s) in README.md and docs/*.md")
    return 1 if checker.faults else 0


if __name__ == "__main__":
    sys.exit(main())
