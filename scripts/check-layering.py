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


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    # Executables (the program, tests, benchmarks, tools) may link any library; only libraries are checked.
    edges, libraries = read_graph(sys.argv[1])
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

    if faults:
        print("\nLayering check FAILED:")
        for fault in faults:
            print("  " + fault)
        return 1
    print("\nLayering check passed: no cycle, no forbidden edge.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
