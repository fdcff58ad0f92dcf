#!/usr/bin/env python3
"""Checks that the libraries of a configured build link one way only, and prints the graph it read.

Usage: check-layering.py <configured build dir>

It asks CMake for the link graph of the build (cmake --graphviz), keeps the project's libraries and the
widget libraries of the toolkit, prints each library with what it links, and fails when
  - the graph has a cycle,
  - a library links something its layer may not link, or
  - a project library has no layer yet (give its folder one below).
Layers, bottom up: store < logic (server, peers, sharing, transfers) < ui (the widget framework) < views
(chat, sharing_views, users, transfer_views, search, settings) < shell (the composition root).

It also fails when a library looks up a store type by name (GetType("name"), T("name"),
item["name"], IsConnected("name"), ...) that only libraries above it declare (NewType("name", ...), directly
or through a helper of the same file): a library may use the types declared in itself and in what it links,
directly or not. Each such lookup is printed with its file and line.
"""
import os
import re
import subprocess
import sys
import tempfile

LAYERS = {
    "store": ["quorvane_store"],
    "logic": ["quorvane_server", "quorvane_peers", "quorvane_sharing", "quorvane_transfers"],
    "ui": ["quorvane_ui"],
    "views": [
        "quorvane_chat", "quorvane_sharing_views", "quorvane_users", "quorvane_transfer_views",
        "quorvane_search", "quorvane_settings",
    ],
    "shell": ["quorvane_shell"],
    # The wire half of the test support needs no widget; the desktop half records the desktop seams.
    "test_wire": ["quorvane_test_support"],
    "test_desktop": ["quorvane_test_desktop"],
}
ORDER = ["store", "logic", "ui", "views", "shell"]
WIDGETS = {"Qt6::Widgets", "Qt6::Gui", "Qt6::OpenGL", "Qt6::OpenGLWidgets"}


def layer_of(name):
    for layer, names in LAYERS.items():
        if name in names:
            return layer
    return None


def allowed(source, target):
    """None when the edge is fine, else why it is not."""
    source_layer = layer_of(source)
    target_layer = layer_of(target)
    if target in WIDGETS:
        if source_layer in ("store", "logic", "test_wire"):
            return f"the {source_layer} layer links no widget library"
        return None
    if not target.startswith("quorvane_"):
        return None
    if target_layer is None:
        return None  # reported once as a library without a layer
    if target_layer == "shell":
        return "nothing links the shell"
    if source_layer == "test_wire":
        return "the wire test support links no project library"
    if source_layer == "test_desktop":
        return None if target_layer in ("test_wire", "ui", "store", "logic") else "test support links no view"
    if target_layer.startswith("test"):
        return "the program links no test support"
    if source_layer == "store":
        return "the store links no project library"
    if ORDER.index(target_layer) > ORDER.index(source_layer):
        return f"{source_layer} may not link upwards into {target_layer}"
    if source_layer == "logic" and target_layer == "ui":
        return "logic links no widget framework"
    return None


def read_graph(build):
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(build, "CMakeGraphVizOptions.cmake"), "w") as options:
            options.write("set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n")
        dot = os.path.join(scratch, "links.dot")
        subprocess.run(["cmake", f"--graphviz={dot}", "."], cwd=build, check=True,
                       stdout=subprocess.DEVNULL)
        with open(dot) as f:
            text = f.read()
    names = {}
    libraries = set()
    for node, name, shape in re.findall(r'"(node\d+)" \[ label = "([^"]+)", shape = (\w+)', text):
        names[node] = name
        # Static, shared and module libraries; executables are eggs and object libraries hexagons.
        if shape in ("octagon", "doubleoctagon", "tripleoctagon") and name.startswith("quorvane_"):
            libraries.add(name)
    edges = {}
    for source, target in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        edges.setdefault(names[source], set()).add(names[target])
    return edges, libraries


def find_cycle(edges, nodes):
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for target in sorted(edges.get(node, ())):
            if target not in nodes:
                continue
            if state.get(target) == 1:
                return stack[stack.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(nodes):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


# Store calls whose first argument names a type. Those of a Type* (GetItem, HasItem, NewItem through "->")
# take a value instead and are left out below; so is any name that no library declares (a value, a key).
LOOKUP_CALLS = [
    "GetType", "HasType", "T", "IsConnected", "GetItems", "GetItemSubset", "GetItem", "HasItem", "NewItem",
    "Disconnect", "Connected", "NotConnected", "SortAlphabeticBy", "SortNumericBy", "i", "g", "PathNode",
]
VALUE_TAKING_ON_TYPE = {"GetItem", "HasItem", "NewItem", "GetItems"}
NAME = r'"([a-z_][a-z_0-9]*)"'


def strip_comments(text):
    """The text with comments blanked (newlines kept, so lines still count), strings left alone."""
    out = []
    at = 0
    n = len(text)
    while at < n:
        c = text[at]
        if c in "\"'":
            end = at + 1
            while end < n and text[end] != c and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            out.append(text[at:end + 1])
            at = end + 1
        elif text.startswith("//", at):
            end = text.find("\n", at)
            end = n if end < 0 else end
            out.append(" " * (end - at))
            at = end
        elif text.startswith("/*", at):
            end = text.find("*/", at + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[at:end]))
            at = end
        else:
            out.append(c)
            at += 1
    return "".join(out)


def string_constants(text):
    """Names that identifiers of the file stand for: constants, arrays of names and range-for variables."""
    names = {}
    for ident, value in re.findall(r"\b(\w+)\s*=\s*" + NAME, text):
        names.setdefault(ident, set()).add(value)
    for ident, body in re.findall(r"\b(\w+)\s*\[\s*\]\s*=\s*\{([^}]*)\}", text):
        names.setdefault(ident, set()).update(re.findall(NAME, body))
    for ident, source in re.findall(r"for\s*\(\s*const\s+char\s*\*\s*(\w+)\s*:\s*(\{[^}]*\}|\w+)\s*\)", text):
        values = set(re.findall(NAME, source)) if source.startswith("{") else names.get(source, set())
        names.setdefault(ident, set()).update(values)
    return names


def split_arguments(text, at):
    """The top-level arguments of the call whose "(" is at `at`, as stripped texts."""
    depth = 0
    args = []
    start = at + 1
    for index in range(at, len(text)):
        c = text[index]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[start:index].strip())
                return args
        elif c == "," and depth == 1:
            args.append(text[start:index].strip())
            start = index + 1
    return args


def names_of(argument, constants):
    match = re.fullmatch(NAME, argument)
    if match:
        return {match.group(1)}
    return constants.get(argument, set()) if re.fullmatch(r"\w+", argument) else set()


def type_declarations(text, constants):
    """Type names the file declares: NewType's first argument, and the arguments that the file's own helpers
    hand on to NewType."""
    declared = set()
    for match in re.finditer(r"\bNewType\s*\(", text):
        declared |= names_of(split_arguments(text, match.end() - 1)[0], constants)
    helpers = {}
    for match in re.finditer(r"\b(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?\{", text):
        params = [re.findall(r"(\w+)\s*(?:=[^,]*)?$", p.strip()) for p in match.group(2).split(",")]
        params = [p[0] if p else "" for p in params]
        depth = 0
        for end in range(match.end() - 1, len(text)):
            depth += {"{": 1, "}": -1}.get(text[end], 0)
            if depth == 0:
                break
        body = text[match.end():end]
        for index, param in enumerate(params):
            if param and re.search(r"\bNewType\s*\(\s*" + re.escape(param) + r"\b", body):
                helpers.setdefault(match.group(1), set()).add(index)
    for helper, indexes in helpers.items():
        for match in re.finditer(r"\b" + re.escape(helper) + r"\s*\(", text):
            args = split_arguments(text, match.end() - 1)
            for index in indexes:
                if index < len(args):
                    declared |= names_of(args[index], constants)
    return declared


def type_lookups(text, constants):
    """(name, line) for each type name the file looks up."""
    found = []
    calls = r"(->|\.|::)?\s*\b(" + "|".join(LOOKUP_CALLS) + r")\s*\("
    for match in re.finditer(calls, text):
        if match.group(1) == "->" and match.group(2) in VALUE_TAKING_ON_TYPE:
            continue
        args = split_arguments(text, match.end() - 1)
        if not args:
            continue
        argument = args[0]
        if match.group(2) == "PathNode" and len(args) > 1:
            argument = args[1]
        for name in names_of(argument, constants):
            found.append((name, text.count("\n", 0, match.start()) + 1))
    for match in re.finditer(r"\[\s*(" + NAME + r"|\w+)\s*\]", text):
        for name in names_of(match.group(1), constants):
            found.append((name, text.count("\n", 0, match.start()) + 1))
    return found


def closure(edges, library):
    seen = set()
    stack = [library]
    while stack:
        for target in edges.get(stack.pop(), ()):
            if target not in seen:
                seen.add(target)
                stack.append(target)
    return seen | {library}


def type_faults(source_root, edges, libraries):
    """Lookups of a type that only libraries not linked by the looking library declare."""
    sources = {}
    for folder in sorted(os.listdir(source_root)):
        library = "quorvane_" + folder
        if library not in libraries:
            continue
        for dirpath, _, files in os.walk(os.path.join(source_root, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(dirpath, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        sources[path] = (library, strip_comments(f.read()))
    declared_in = {}
    parsed = {}
    for path, (library, text) in sources.items():
        constants = string_constants(text)
        parsed[path] = constants
        for name in type_declarations(text, constants):
            declared_in.setdefault(name, set()).add(library)
    faults = []
    for path, (library, text) in sorted(sources.items()):
        reach = closure(edges, library)
        for name, line in type_lookups(text, parsed[path]):
            owners = declared_in.get(name)
            if owners and not owners & reach:
                where = os.path.relpath(path, os.path.dirname(source_root))
                faults.append(f'{where}:{line}: {library} looks up "{name}", declared only in '
                              f'{", ".join(sorted(owners))}, which it does not link')
    return faults


def main():
    args = sys.argv[1:]
    # Always on; the flag is still taken so that older callers keep working.
    args = [a for a in args if a != "--types"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    # Executables (the program, tests, benchmarks, tools) may link any library; only libraries are checked.
    edges, libraries = read_graph(args[0])
    libraries = sorted(libraries)
    faults = []

    print("Library link graph (project libraries and widget libraries only):")
    for layer in ORDER + ["test_wire", "test_desktop", None]:
        for name in libraries:
            if layer_of(name) != layer:
                continue
            links = sorted(t for t in edges.get(name, ()) if t in libraries or t in WIDGETS)
            print(f"  [{layer or 'no layer'}] {name} -> {', '.join(links) if links else '(nothing)'}")
            if layer is None:
                faults.append(f"{name} has no layer: add it to LAYERS in scripts/check-layering.py")
            for target in links:
                why = allowed(name, target)
                if why:
                    faults.append(f"{name} -> {target}: {why}")

    cycle = find_cycle(edges, set(edges))
    if cycle:
        faults.append("cycle: " + " -> ".join(cycle))

    source_root = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "src")
    type_lookup_faults = type_faults(os.path.normpath(source_root), edges, set(libraries))
    print(f"\nStore types looked up from below their declaring library: {len(type_lookup_faults)}")
    faults += type_lookup_faults

    if faults:
        print("\nLayering check FAILED:")
        for fault in faults:
            print("  " + fault)
        return 1
    print("\nLayering check passed: no cycle, no forbidden edge, no store type looked up from below its library.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
