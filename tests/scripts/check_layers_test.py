"""The layer check on small source trees: each breach it must find, and a clean tree."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import check_layers  # noqa: E402


def tree(test, files):
    root = tempfile.mkdtemp(prefix="kvd-layers-")
    test.addCleanup(shutil.rmtree, root)
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


def clean():
    return {
        "CMakeLists.txt": "set(kvd_folders\n  base net  # bottom-up\n  gui/store)\n",
        "base/CMakeLists.txt": "kvd_library(kvd_base\n  SOURCES a.cpp\n  DEPS Threads::Threads)\n",
        "base/a.h": "#pragma once\n#include <string>\n",
        "base/a.cpp": '#include "base/a.h"\n',
        "net/CMakeLists.txt": "kvd_library(kvd_net SOURCES n.cpp DEPS kvd_base)\n",
        "net/n.cpp": '#include "net/n.h"\n#include "base/a.h"\n',
        "net/n.h": "#pragma once\n",
        "gui/store/CMakeLists.txt": "kvd_library(kvd_store SOURCES s.cpp PRIVATE_DEPS kvd_net kvd_base)\n",
        "gui/store/s.cpp": '#include "net/n.h"\n#include "base/a.h"\n',
    }


class CheckLayers(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        self.assertEqual(check_layers.check(tree(self, clean())), [])

    def test_each_breach_is_found(self):
        cases = [
            ("upward include", {"base/a.cpp": '#include "base/a.h"\n#include "net/n.h"\n'},
             "base includes net, a folder above it"),
            ("cycle", {"base/a.cpp": '#include "net/n.h"\n'}, "cycle: base <-> net"),
            ("include without link", {"net/CMakeLists.txt": "kvd_library(kvd_net SOURCES n.cpp)\n"},
             "net includes base (net/n.cpp) but does not link it"),
            ("link without include", {"net/n.cpp": '#include "net/n.h"\n'}, "net links base but includes nothing of it"),
            ("upward link", {"base/CMakeLists.txt": "kvd_library(kvd_base SOURCES a.cpp DEPS kvd_net)\n"},
             "base links net, a folder above it"),
            ("two libraries", {"net/CMakeLists.txt": "kvd_library(kvd_net SOURCES n.cpp DEPS kvd_base)\n"
                                                     "kvd_library(kvd_more SOURCES m.cpp)\n"},
             "net builds 2 libraries"),
            ("unlisted folder", {"extra/x.cpp": "int x;\n"}, "extra/x.cpp lies in no folder"),
            ("listed folder missing", {"CMakeLists.txt": "set(kvd_folders base net gui/store ipc)\n"},
             "ipc is listed but has no CMakeLists.txt"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                files = clean()
                files.update(change)
                problems = check_layers.check(tree(self, files))
                self.assertTrue(any(expected in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
