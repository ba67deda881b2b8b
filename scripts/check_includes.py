#!/usr/bin/env python3
"""The include map of src/, checked.

Every project include is written from src/ ("core/json/value.hpp"), so the first path component
names the layer and the second the folder inside it. The rules:

  * Layers, most basic first: core, provider_utils, providers, python. A layer includes only
    itself and the layers before it.
  * Inside a layer the folders include each other without cycles. Where a layer declares a folder
    order below, a folder includes only the folders before it in that order, and a new folder has
    to be placed in the order before it can be used.
  * A folder's detail/ headers belong to that folder alone.
  * In providers/, a provider folder includes no other provider's headers; the shared folders
    include only the folders they are built on (and none of their detail/ headers). A provider
    may include a shared folder that is built on no provider (a protocol several providers
    speak).

A file directly in a layer's folder (python/guard.hpp) is a unit of its own, named by its stem, so
that guard.hpp and guard.cpp count as one.

Usage: check_includes.py [--src DIR]   (default: the src/ next to this script's folder)
Exits 1 and lists every broken rule, each with the file and line of the include.
"""

from __future__ import annotations

import argparse
import pathlib
import re
import sys
from collections import defaultdict

LAYERS = ("core", "provider_utils", "providers", "python")

# Folder orders, most basic first.
FOLDER_ORDER = {
    "core": (
        "encoding",   # base64, percent-encoding, UTF-8: the codecs every layer shares
        "json",       # values, parser, writer, record readers
        "async",      # the Task alias and the parking queue coroutines wait on
        "types",      # errors, abort signal, prompts, options, results, stream parts
        "runtime",    # executor, spawning, channels, timers, races
        "recording",
        "session",
        "replay",
        "generate",
        "wrappers",
    ),
    "provider_utils": (
        "encoding",   # multipart form-data bodies
        "aws",        # SigV4 and the event-stream framing
        "logging",
        "http",       # client, retries, SSE, exchange records
        "ws",
        "adapter",    # the kit providers are written with
    ),
}

# Folders of providers/ that are not providers, with the folders each is built on.
SHARED_PROVIDER_FOLDERS = {
    # The registry's providers are OpenAI-compatible: it builds openai::Provider values from its
    # tables and the catalogue's model records, each with the dialect profile of its row.
    "registry": {"openai", "catalogue", "chat_completions"},
    # The chat-completions protocol: body, reply and stream of every endpoint that speaks it
    # (OpenAI, Azure, the registry's providers); the providers add only where a call goes.
    "chat_completions": set(),
    # The community model catalogue: fetched and parsed for the registry, no provider behind it.
    "catalogue": set(),
    # The model that answers from recordings: chat-completions bodies and streams are read with
    # that protocol's own reader, the other providers' with the readers they register in the kit.
    "replay": {"chat_completions"},
}

def below_providers(folder: str) -> bool:
    """True for a shared folder built, directly or through other shared folders, on no provider."""
    return all(base in SHARED_PROVIDER_FOLDERS and below_providers(base)
               for base in SHARED_PROVIDER_FOLDERS[folder])


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def unit(parts: tuple[str, ...]) -> str:
    """The folder (or, for a file directly in the layer, the file stem) a path belongs to."""
    if len(parts) > 2:
        return parts[1]
    return parts[1].split(".", 1)[0] + ".*"


def find_cycles(graph: dict[str, set[str]]) -> list[list[str]]:
    """One cycle through each strongly connected part of `graph` that has more than one node."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    parts: list[list[str]] = []

    def connect(node: str) -> None:
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                connect(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            part = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                part.append(top)
                if top == node:
                    break
            if len(part) > 1:
                parts.append(sorted(part))

    for node in sorted(graph):
        if node not in index:
            connect(node)

    cycles = []
    for part in parts:
        members = set(part)
        # A shortest way back to the start, within the part.
        start = part[0]
        previous = {start: None}
        queue = [start]
        back = None
        while queue and back is None:
            node = queue.pop(0)
            for nxt in sorted(graph[node] & members):
                if nxt == start:
                    back = node
                    break
                if nxt not in previous:
                    previous[nxt] = node
                    queue.append(nxt)
        path = [back]
        while previous[path[-1]] is not None:
            path.append(previous[path[-1]])
        cycles.append(list(reversed(path)) + [start])
    return cycles


def check(src: pathlib.Path) -> list[str]:
    problems: list[str] = []
    # (layer, from unit) -> to unit -> the include sites making that edge
    edges: dict[str, dict[str, dict[str, list[str]]]] = defaultdict(
        lambda: defaultdict(lambda: defaultdict(list))
    )
    units_seen: dict[str, set[str]] = defaultdict(set)

    files = sorted(p for p in src.rglob("*") if p.suffix in (".hpp", ".cpp") and p.is_file())
    for path in files:
        rel = path.relative_to(src)
        parts = rel.parts
        if parts[0] not in LAYERS or len(parts) < 2:
            problems.append(f"{rel}: not inside a layer ({', '.join(LAYERS)})")
            continue
        layer, own = parts[0], unit(parts)
        units_seen[layer].add(own)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            site = f"{rel}:{number}: includes {target}"
            tparts = tuple(target.split("/"))
            if tparts[0] not in LAYERS or len(tparts) < 2:
                problems.append(f"{site}: not written from src/ (layer/folder/...)")
                continue
            tlayer, tunit = tparts[0], unit(tparts)
            if LAYERS.index(tlayer) > LAYERS.index(layer):
                problems.append(f"{site}: layer {layer} may not include the layer above it, {tlayer}")
                continue
            if tlayer != layer or tunit == own:
                continue
            edges[layer][own][tunit].append(site)
            if "detail" in tparts[2:-1]:
                problems.append(f"{site}: {layer}/{tunit}/detail/ is private to that folder")
                continue
            if layer == "providers":
                bases = SHARED_PROVIDER_FOLDERS.get(own)
                if bases is not None:
                    if tunit not in bases:
                        problems.append(f"{site}: shared folder {own} is built only on "
                                        f"{', '.join(sorted(bases)) or 'no other folder'}")
                elif tunit in SHARED_PROVIDER_FOLDERS and below_providers(tunit):
                    pass
                else:
                    problems.append(f"{site}: provider {own} may not include another folder "
                                    f"of providers/ ({tunit})")
                continue
            order = FOLDER_ORDER.get(layer)
            if order and own in order and tunit in order and order.index(tunit) > order.index(own):
                problems.append(f"{site}: {layer}/{own} may not include {layer}/{tunit}, which "
                                f"comes after it in the folder order")

    for layer, order in FOLDER_ORDER.items():
        for name in sorted(units_seen[layer] - set(order)):
            problems.append(f"{layer}/{name}: not in the folder order of {layer} "
                            f"(FOLDER_ORDER in {pathlib.Path(__file__).name})")

    for layer in LAYERS:
        graph = {a: set(b) for a, b in edges[layer].items()}
        for cycle in find_cycles(graph):
            shown = " -> ".join(f"{layer}/{name}" for name in cycle)
            sites = [s for a, b in zip(cycle, cycle[1:]) for s in edges[layer][a][b]]
            problems.append(f"cycle {shown}:\n    " + "\n    ".join(sites))

    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--src", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parents[1] / "src")
    args = parser.parse_args()
    problems = check(args.src)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"include check: {len(problems)} problem(s) in {args.src}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
