#!/usr/bin/env python3
"""The one-way stack: fails on a cycle in the library graph and on an include of a higher layer.

  layers.py ROOT DOT      DOT is the graph that `cmake --graphviz` wrote for a tree configured from ROOT.

Library graph: every static, object and interface library is a node, every link an edge; a strongly connected
component of more than one library (or a library that links itself) is a cycle.

Includes: every product source (not tests/, bench/ or build trees) has a layer, found by the longest path prefix
in LAYERS; a quoted include of a file in the tree must name a file of the same layer or a lower one.

PENDING_LINKS and PENDING_INCLUDES name the up-edges that are still to be cut; the checks pass over them. An entry
that no longer occurs fails the check as well, so the lists only shrink.
"""
import os
import re
import sys
from collections import defaultdict

# Bottom to top. A path's layer is the one of its longest matching prefix.
LAYERS = [
    ("platform", ["platform/"]),
    ("common", ["common/"]),
    # The console GPU's hardware facts: registers, resource descriptors, pixel formats, PM4 packets and opcodes,
    # tile tables. The recompiler and video_core/ both use them.
    ("hardware facts", [
        "video_core/amdgpu/number_conversions.", "video_core/amdgpu/pixel_format.h", "video_core/amdgpu/pm4_cmds.h",
        "video_core/amdgpu/pm4_opcodes.h", "video_core/amdgpu/regs", "video_core/amdgpu/resource.h",
        "video_core/amdgpu/surface_regs.h", "video_core/amdgpu/tiling.", "spirv_builder/",
    ]),
    # The GPU side's console services below the caches: guest memory's face, the kernel helpers and event queues,
    # the interrupt controller, the symbol registry, the command builders' packet layout, the settings and the
    # capture hooks.
    ("console services", [
        "core/memory.", "core/libraries/kernel/", "core/platform/", "core/loader/",
        "core/libraries/gnmdriver/gnm_builders.", "gpu/shim/zeltor_settings.", "gpu/game_mods/hook_settings.",
        "gpu/shim/capture_hooks.",
    ]),
    ("shader recompiler", ["shader_recompiler/"]),
    # The rasterizer's header is the interface that the caches and the command processor call it through.
    ("video core", ["video_core/", "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h",
                    "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h",
                    "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h",
                    "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"]),
    ("overlay and upscalers", ["overlay/", "upscalers/"]),
    # The renderer's top: the rasterizer, the temporal upscaling and frame generation that it drives over the
    # upscalers, and the presenter, which draws the overlay.
    ("renderer", ["video_core/renderer_vulkan/rasterizer/", "video_core/renderer_vulkan/upscaling/",
                  "video_core/renderer_vulkan/presentation/"]),
    # The bridge and the GPU-side console libraries that it registers.
    ("bridge", ["gpu/", "core/"]),
    ("runtime", ["runtime/"]),
    ("program", ["runtime/main.cpp", "tools/"]),
]

# Links still to cut, as (library, library it links).
PENDING_LINKS = set()

# Includes still to cut, as (including file, included file).
PENDING_INCLUDES = set()

SOURCE_DIRS = ["platform", "common", "core", "gpu", "video_core", "shader_recompiler", "spirv_builder", "overlay",
               "upscalers", "runtime", "tools"]
SOURCE_EXTS = (".h", ".hpp", ".cpp", ".c", ".inc", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    best, best_len = None, -1
    for index, (_, prefixes) in enumerate(LAYERS):
        for prefix in prefixes:
            if path.startswith(prefix) and len(prefix) > best_len:
                best, best_len = index, len(prefix)
    return best


def read_graph(dot_path):
    names, shapes, edges = {}, {}, defaultdict(set)
    node = re.compile(r'\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)",\s*shape\s*=\s*(\w+)')
    edge = re.compile(r'\s*"(node\d+)"\s*->\s*"(node\d+)"')
    with open(dot_path) as dot:
        for line in dot:
            if m := node.match(line):
                names[m[1]], shapes[m[1]] = m[2], m[3]
            elif m := edge.match(line):
                edges[m[1]].add(m[2])
    libraries = {names[n] for n in names if shapes[n] in ("octagon", "hexagon", "pentagon")}
    graph = {lib: set() for lib in libraries}
    for source, targets in edges.items():
        if names[source] in libraries:
            graph[names[source]] |= {names[t] for t in targets if names[t] in libraries}
    return graph


def components(graph):
    """Tarjan's strongly connected components, without recursion."""
    index, low, on_stack, stack, result, counter = {}, {}, set(), [], [], 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            vertex, children = work[-1]
            child = next(children, None)
            if child is None:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[vertex])
                if low[vertex] == index[vertex]:
                    component = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        component.append(member)
                        if member == vertex:
                            break
                    result.append(sorted(component))
            elif child not in index:
                index[child] = low[child] = counter
                counter += 1
                stack.append(child)
                on_stack.add(child)
                work.append((child, iter(sorted(graph[child]))))
            elif child in on_stack:
                low[vertex] = min(low[vertex], index[child])
    return result


def check_graph(graph):
    failures = []
    for source, target in sorted(PENDING_LINKS):
        if target not in graph.get(source, ()):
            failures.append(f"pending link {source} -> {target} no longer exists: remove it from PENDING_LINKS")
    cut = {lib: {t for t in targets if (lib, t) not in PENDING_LINKS} for lib, targets in graph.items()}
    for component in components(cut):
        if len(component) > 1 or component[0] in cut[component[0]]:
            members = set(component)
            failures.append(f"link cycle of {len(component)} libraries:")
            for lib in component:
                failures.append(f"  {lib} -> {' '.join(sorted(cut[lib] & members))}")
    return failures


def check_includes(root):
    failures, seen = [], set()
    for top in SOURCE_DIRS:
        for directory, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_EXTS):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                own = layer_of(path)
                if own is None:
                    continue
                with open(os.path.join(root, path), errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        m = INCLUDE.match(line)
                        if not m or not os.path.isfile(os.path.join(root, m[1])):
                            continue
                        theirs = layer_of(m[1])
                        if theirs is None or theirs <= own:
                            continue
                        if (path, m[1]) in PENDING_INCLUDES:
                            seen.add((path, m[1]))
                            continue
                        failures.append(f"{path}:{number}: the {LAYERS[own][0]} layer includes {m[1]} of the "
                                        f"{LAYERS[theirs][0]} layer above it")
    for path, header in sorted(set(PENDING_INCLUDES) - seen):
        failures.append(f"pending include {path} -> {header} no longer exists: remove it from PENDING_INCLUDES")
    return failures


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root, dot = sys.argv[1], sys.argv[2]
    graph = read_graph(dot)
    failures = check_graph(graph) + check_includes(root)
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"layers: {len(graph)} libraries link without a cycle, and no source includes a higher layer "
          f"({len(PENDING_LINKS)} links and {len(PENDING_INCLUDES)} includes still to cut)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
