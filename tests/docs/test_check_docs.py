"""check_docs.py on a small tree: clean, it finds nothing; with one fault put
in at a time, it reports that fault."""
import os
import tempfile
import unittest

import check_docs

README = """# Demo

![the window](docs/images/ui.png) and [the tool](docs/tool.md#its-options).

    bash scripts/run.sh     # a comment with a #hash
    LV2_PATH=$PWD/build/lv2 sudo build/tools/demo-cmd --list | sh -c true
    python3 scripts/report.py \\
        --out x.md

See `scripts/run.sh` and `tests/support/Host` (a .h/.cpp pair).
"""
TOOL = """# The tool

## Its options

    build/tools/demo-cmd --help
    some-host-only-documented --flag
"""

# (what to replace in which file, by what; the fault's words in the report)
CASES = [
    ("README.md", "docs/images/ui.png", "docs/images/uii.png", "missing file: docs/images/uii.png"),
    ("README.md", "docs/tool.md#its", "docs/tool.md#no", "missing heading: docs/tool.md#no-options"),
    ("README.md", "(docs/tool.md", "(docs/tol.md", "missing file: docs/tol.md"),
    ("README.md", "bash scripts/run.sh", "bash scripts/ran.sh", "in the tree: scripts/ran.sh"),
    ("README.md", "sudo build/tools/demo-cmd", "sudo build/tools/demo-cdm", "build/tools/demo-cdm"),
    ("README.md", "| sh -c", "| no-such-tool-here -c", "neither on PATH nor in scripts/deps/*.txt: no-such-tool-here"),
    ("README.md", "python3 scripts/report.py", "python3 scripts/repor.py", "scripts/repor.py"),
    ("README.md", "`scripts/run.sh`", "`scripts/rum.sh`", "not in the tree: scripts/rum.sh"),
    ("README.md", "`tests/support/Host`", "`tests/support/Hots`", "not in the tree: tests/support/Hots"),
    ("docs/tool.md", "build/tools/demo-cmd", "build/tools/demo-mcd", "build/tools/demo-mcd"),
]


class CheckDocs(unittest.TestCase):
    def tree(self, edit=None):
        scratch = tempfile.TemporaryDirectory(prefix="check-docs-")
        self.addCleanup(scratch.cleanup)
        root = scratch.name
        files = {
            "README.md": README, "docs/tool.md": TOOL, "docs/images/ui.png": "", "scripts/run.sh": "",
            "scripts/report.py": "", "scripts/deps/core.txt": "# a list\nsome-package\n",
            "tests/support/Host.h": "", "build/tools/demo-cmd": "",
        }
        if edit:
            name, old, new, _ = edit
            self.assertIn(old, files[name])
            files[name] = files[name].replace(old, new)
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        os.chmod(os.path.join(root, "build/tools/demo-cmd"), 0o755)
        checker = check_docs.Checker(root, os.path.join(root, "build"), [])
        checker.check(os.path.join(root, "README.md"), readme=True)
        checker.check(os.path.join(root, "docs/tool.md"), readme=False)
        return checker.faults

    def test_clean_tree_has_no_fault(self):
        self.assertEqual(self.tree(), [])

    def test_each_fault_is_reported(self):
        for case in CASES:
            with self.subTest(new=case[2]):
                faults = self.tree(case)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(case[3], faults[0])


if __name__ == "__main__":
    unittest.main()
