#!/usr/bin/env python3
"""Checks the include graph of the sources: no folder includes a folder of a
higher layer or a sibling of its own layer, and no file reaches itself again
through its includes. Prints every fault and exits 1 when there is one.

    tools/check_includes.py [SOURCE_ROOT]
"""
import os
import re
import sys

# Lowest first. A folder may include its own files and those of lower
# layers; folders that share a layer know nothing of each other.
LAYERS = [
    ["platform"],
    ["core/base"],
    ["core/simd"],
    ["core/page"],
    ["core/screen"],
    ["core/osc", "core/graphics"],
    ["core/stream"],
    ["keeper", "peerlink", "mover"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_ENDINGS = (".h", ".cpp", ".c")


def folder_of(path):
    """The layer folder a path belongs to, or None outside them."""
    for rank, folders in enumerate(LAYERS):
        for folder in folders:
            if path == folder or path.startswith(folder + "/"):
                return folder, rank
    return None


def read_graph(root):
    graph = {}
    for top in sorted({folder.split("/")[0] for folders in LAYERS for folder in folders}):
        for directory, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    included = INCLUDE.findall(f.read())
                # Only files of the tree count: "hwy/..." and the like are libraries.
                graph[path] = [p for p in included if os.path.isfile(os.path.join(root, p))]
    return graph


def layer_faults(graph):
    faults = []
    for path, included in sorted(graph.items()):
        own = folder_of(path)
        for target in included:
            other = folder_of(target)
            if own is None or other is None or own[0] == other[0]:
                continue
            if other[1] > own[1]:
                faults.append(f"{path} includes {target}: a higher layer")
            elif other[1] == own[1]:
                faults.append(f"{path} includes {target}: a sibling of its own layer")
    return faults


def circles(graph):
    """Every include circle once, as the list of files around it."""
    found = []
    state = {}  # 1: on the current path, 2: done

    def visit(path, trail):
        state[path] = 1
        trail.append(path)
        for target in graph.get(path, []):
            if state.get(target) == 1:
                found.append(trail[trail.index(target):] + [target])
            elif target not in state:
                visit(target, trail)
        trail.pop()
        state[path] = 2

    for path in sorted(graph):
        if path not in state:
            visit(path, [])
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    graph = read_graph(root)
    if not graph:
        print(f"no sources under {root}")
        return 1
    faults = layer_faults(graph)
    faults += ["include circle: " + " -> ".join(circle) for circle in circles(graph)]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
