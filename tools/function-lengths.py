#!/usr/bin/env python3
"""Lines per file and the longest functions of C++ sources.

    tools/function-lengths.py [--top N] [--all] PATH...

PATH is a file or a folder (its .h and .cpp files, not recursing into build folders). For each
folder given it prints the lines of every file and its N longest functions (default 5), each
as name, file:line and length. A function's length runs from the line that names it to the line
of its closing brace, both counted; a lambda or a local class counts as part of the function it
is written in. The scan counts braces in the code with comments, strings and preprocessor lines
blanked out, so it needs no compiler; it is meant for this project's code, whose functions all
open with a parameter list.
"""

import argparse
import os
import re
import sys

KEYWORDS_NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype",
                          "static_assert", "alignas", "noexcept", "__attribute__", "requires"}


def blank_non_code(text):
    """The text with comments, string and character literals and preprocessor lines replaced by
    spaces, newlines kept, so that offsets and line numbers stay those of the file."""
    out = list(text)
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out[i] = " "
                    i += 2
                    continue
                out[i] = " "
                i += 1
            continue
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out[i] = " "
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            for k in range(i, end):
                if text[k] != "\n":
                    out[k] = " "
            i = end
            continue
        m = re.compile(r'R"([^(]*)\(').match(text, i)
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            for k in range(i, end):
                if text[k] != "\n":
                    out[k] = " "
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is not a literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                i += 1
                continue
            k = i + 1
            while k < n and text[k] != c and text[k] != "\n":
                k += 2 if text[k] == "\\" else 1
            for j in range(i + 1, min(k, n)):
                out[j] = " "
            i = k + 1
            continue
        i += 1
    return "".join(out)


def top_level_paren_name(header):
    """The name before the first parameter list of header, or None: the first parenthesis
    outside any brackets that follows a name other than a keyword or attribute."""
    depth = 0
    parens = 0
    for k, c in enumerate(header):
        if c in "<>[]" and re.search(r"\boperator\s*[-<>\[\]=!+*/%^&|~,]*$", header[:k]):
            # Part of an operator's name (operator<<, operator[]), not a bracket.
            continue
        if c in "<[":
            # Template arguments and attributes; a comparison never appears in a header.
            depth += 1
        elif c in ">]":
            depth = max(0, depth - 1)
        elif c == ")":
            parens = max(0, parens - 1)
        elif c == "(":
            parens += 1
            if depth or parens > 1:
                continue
            if re.search(r"\boperator\s*$", header[:k]) and header.startswith("()", k):
                return _qualified(header[:k]) + "()"
            m = re.search(r"((?:[A-Za-z_~][A-Za-z0-9_]*\s*::\s*)*(?:operator\s*[^\s(]+|~?[A-Za-z_][A-Za-z0-9_]*))\s*$",
                          header[:k])
            if not m:
                return None
            name = re.sub(r"\s+", "", m.group(1))
            if name.split("::")[-1] in KEYWORDS_NOT_FUNCTIONS:
                continue
            return name
    return None


def _qualified(before):
    m = re.search(r"((?:[A-Za-z_][A-Za-z0-9_]*\s*::\s*)*operator)\s*$", before)
    return re.sub(r"\s+", "", m.group(1)) if m else "operator"


def strip_template_heads(h):
    """h without its template<...> heads, whose parameters may say class."""
    while True:
        m = re.search(r"\btemplate\s*<", h)
        if not m:
            return h
        depth, k = 1, m.end()
        while k < len(h) and depth:
            depth += {"<": 1, ">": -1}.get(h[k], 0)
            k += 1
        h = h[: m.start()] + " " + h[k:]


def classify(header):
    """What a brace at namespace or class scope opens: ('namespace', None), ('class', name),
    ('function', name) or ('other', None)."""
    h = re.sub(r"\b(public|private|protected)\s*:(?!:)", " ", header).strip()
    h = re.sub(r"\[\[.*?\]\]", " ", h)
    h = strip_template_heads(h)
    # A linkage block (extern "C" { ... }) holds functions as a namespace does; the literal's
    # letters are blanked by now, its quotes are not.
    if re.match(r"^(inline\s+)?namespace\b", h) or re.match(r'^extern\s*("[^"]*")?\s*$', h):
        return ("namespace", None)
    name = top_level_paren_name(h)
    m = re.search(r"\b(class|struct|union)\s+(?:alignas\s*\([^)]*\)\s*)?([A-Za-z_][A-Za-z0-9_]*)?", h)
    if m and (name is None or h.find("(") > m.start()) and not re.search(r"\benum\b", h):
        # A class head; a parenthesis after it is alignas or a base's template argument.
        if name is None or not re.search(r"\)\s*(const|noexcept|override|final|\s)*$", h):
            return ("class", m.group(2) or "(anonymous)")
    if re.search(r"\benum\b", h):
        return ("other", None)
    if name is not None and not re.search(r"=\s*$", h):
        # An = outside every parameter list makes an initialiser; one inside is a default
        # argument (text = QString(), done = {}), so nested lists are peeled from the inside out.
        outside = h
        while True:
            peeled = re.sub(r"\([^()]*\)", "", outside)
            if peeled == outside:
                break
            outside = peeled
        if "=" in re.sub(r"[=!<>]=", "", outside) and "operator" not in h:
            return ("other", None)
        return ("function", name)
    return ("other", None)



def end_of_block(code, i):
    """The index just past the brace that closes the one at code[i]."""
    depth, k, n = 1, i + 1, len(code)
    while k < n and depth:
        depth += {"{": 1, "}": -1}.get(code[k], 0)
        k += 1
    return k

def scan(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    code = blank_non_code(text)
    line_of = []
    line = 1
    for c in code:
        line_of.append(line)
        if c == "\n":
            line += 1
    functions = []
    stack = []  # (kind, name, start offset of the function's name line)
    header_start = 0
    in_function = 0  # depth of braces inside the innermost function, 0 when outside any
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if in_function:
            if c == "{":
                in_function += 1
            elif c == "}":
                in_function -= 1
                if in_function == 0:
                    kind, name, start = stack.pop()
                    functions.append((name, line_of[start], line_of[i] - line_of[start] + 1))
                    header_start = i + 1
            i += 1
            continue
        if c == ";":
            header_start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            header_start = i + 1
        elif c == "{":
            header = code[header_start:i]
            kind, name = classify(header)
            # A member initialiser written with braces (a_{x}) inside a constructor's head.
            if kind == "function" and re.search(r"\)\s*:", header) and re.search(r"[A-Za-z0-9_>]\s*$", header) \
                    and not re.search(r"\b(const|noexcept|override|final|mutable)\s*$", header):
                i = end_of_block(code, i)
                continue
            if kind == "function":
                qualified = "::".join([s[1] for s in stack if s[0] == "class"] + [name])
                m = re.search(re.escape(name.split("::")[-1]) + r"\s*\(", header)
                start = header_start + (m.start() if m else len(header) - len(header.lstrip()))
                stack.append(("function", qualified, start))
                in_function = 1
            elif kind in ("class", "namespace"):
                stack.append((kind, name, i))
                header_start = i + 1
            else:
                # An initialiser or an enum: skip it whole, it is part of the declaration.
                i = end_of_block(code, i)
                continue
        i += 1
    return text.count("\n"), functions


def sources(path):
    if os.path.isfile(path):
        return [path]
    found = []
    for root, dirs, files in os.walk(path):
        dirs[:] = sorted(d for d in dirs if not d.startswith("build") and not d.startswith("."))
        found += [os.path.join(root, f) for f in sorted(files) if f.endswith((".h", ".cpp"))]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--top", type=int, default=5, help="longest functions shown per path")
    parser.add_argument("--all", action="store_true", help="every function of every file")
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    for path in args.paths:
        files = sources(path)
        everything = []
        print(f"== {path}")
        total = 0
        for f in files:
            lines, functions = scan(f)
            total += lines
            print(f"  {lines:6d}  {f}")
            everything += [(length, name, f, at) for name, at, length in functions]
        print(f"  {total:6d}  total")
        everything.sort(key=lambda e: (-e[0], e[2], e[3]))
        shown = everything if args.all else everything[: args.top]
        print(f"  longest functions:")
        for length, name, f, at in shown:
            print(f"  {length:6d}  {name}  ({f}:{at})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
