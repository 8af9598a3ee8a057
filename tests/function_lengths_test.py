"""tools/function-lengths.py finds every function of a file, with its first line and its length.

    function_lengths_test.py TOOL

Each case is a small source file made here, with the functions the tool must report; a function
it misses, or one whose line or length is wrong, fails the case. Every case ends with a function
After(), so that a case also fails when the scan loses its way and drops what follows.
"""

import os
import re
import subprocess
import sys
import tempfile

AFTER = "void After()\n{\n    Step();\n}\n"

# (name, source, [(function, first line, lines)])
CASES = [
    ("FunctionsInALinkageBlockAreCounted",
     'extern "C" {\n\nvoid OnError(int code)\n{\n    Abandon(code);\n}\n\n} // extern "C"\n' + AFTER,
     [("OnError", 3, 4), ("After", 9, 4)]),
    ("ALinkageBlockForCxxIsCountedToo",
     'extern "C++" {\nint Twice(int x) { return 2 * x; }\n}\n' + AFTER,
     [("Twice", 2, 1), ("After", 4, 4)]),
    ("ADefaultArgumentOfBracesIsPartOfTheHead",
     "std::function<bool(int)> Producing(int bytes, std::function<void()> meanwhile = {})\n{\n"
     "    return [bytes](int) { return true; };\n}\n" + AFTER,
     [("Producing", 1, 4), ("After", 5, 4)]),
    ("ADefaultArgumentThatCallsIsPartOfTheHead",
     "void Urls(int urls, const QString& text = QString())\n{\n    Use(urls, text);\n}\n" + AFTER,
     [("Urls", 1, 4), ("After", 5, 4)]),
    ("AnOutputOperatorIsAFunction",
     "std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }\n"
     "bool operator<(const Case& a, const Case& b) { return a.n < b.n; }\n" + AFTER,
     [("operator<<", 1, 1), ("operator<", 2, 1), ("After", 3, 4)]),
    ("AnInitialiserThatComparesIsNoAssignment",
     "Args::Args(char* p) : argv{p != nullptr ? p : kName, nullptr} {}\n" + AFTER,
     [("Args::Args", 1, 1), ("After", 2, 4)]),
    ("AnArrayInitialiserIsNoFunction",
     "const int kTable[2][2] = {{1, 2}, {3, 4}};\nauto kPick = [](int i) { return kTable[i][0]; };\n" + AFTER,
     [("After", 3, 4)]),
    ("MembersAreNamedByTheirClass",
     "struct Row {\n    Row() : a_{1}, b_(2) {}\n    int operator()(int x) const\n    {\n        return x + a_;\n"
     "    }\n    int a_, b_;\n};\n" + AFTER,
     [("Row::Row", 2, 1), ("Row::operator()", 3, 4), ("After", 9, 4)]),
]

LINE = re.compile(r"^\s*(\d+)\s+(\S+)\s+\((.*):(\d+)\)$")


def reported(tool, source):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "case.cpp")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        out = subprocess.run([sys.executable, tool, "--all", path], stdout=subprocess.PIPE, text=True,
                             check=True).stdout
    found = []
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            found.append((m.group(2), int(m.group(4)), int(m.group(1))))
    return sorted(found, key=lambda f: f[1])


def main():
    tool = sys.argv[1]
    failed = 0
    for name, source, expected in CASES:
        found = reported(tool, source)
        if found != expected:
            failed += 1
            print(f"FAILED {name}\n  expected {expected}\n  reported {found}")
        else:
            print(f"ok     {name}")
    print(f"{len(CASES) - failed} of {len(CASES)} cases pass")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
