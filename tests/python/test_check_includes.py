"""The include-rule check, run on copies of src/ with one rule broken in each."""

import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_includes.py"


def run_check(src: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT), "--src", str(src)],
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def src_copy(tmp_path):
    copy = tmp_path / "src"
    shutil.copytree(ROOT / "src", copy, ignore=lambda d, names: [
        n for n in names if not (pathlib.Path(d, n).is_dir() or n.endswith((".hpp", ".cpp")))])
    return copy


def add_include(src: pathlib.Path, file: str, target: str) -> None:
    path = src / file
    path.parent.mkdir(parents=True, exist_ok=True)
    text = path.read_text() if path.exists() else "#pragma once\n"
    path.write_text(text + f'#include "{target}"\n')


def test_tree_as_it_is_passes(src_copy):
    result = run_check(src_copy)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("file, target, expected", [
    # a layer reaching up
    ("core/json/value.hpp", "provider_utils/http/client.hpp",
     "core/json/value.hpp:{line}: includes provider_utils/http/client.hpp: layer core may not "
     "include the layer above it, provider_utils"),
    ("providers/openai/model.cpp", "python/guard.hpp", "layer providers may not include"),
    # a folder reaching up the folder order, which also closes a cycle
    ("core/types/error.hpp", "core/runtime/runtime.hpp",
     "core/types may not include core/runtime, which comes after it in the folder order"),
    ("core/encoding/base64.cpp", "core/json/value.hpp",
     "cycle core/encoding -> core/json -> core/encoding"),
    # into another folder's private headers
    ("core/runtime/timer.cpp", "core/types/detail/anything.hpp",
     "core/types/detail/ is private to that folder"),
    ("providers/registry/resolve.cpp", "providers/openai/detail/mapping.hpp",
     "providers/openai/detail/ is private to that folder"),
    # one provider into another
    ("providers/tavily/model.cpp", "providers/openai/config.hpp",
     "provider tavily may not include another folder of providers/ (openai)"),
    ("providers/catalogue/parse.cpp", "providers/google/config.hpp",
     "shared folder catalogue is built only on no other folder"),
    ("providers/chat_completions/request.cpp", "providers/openai/config.hpp",
     "shared folder chat_completions is built only on no other folder"),
    # a shared folder built on a provider is no protocol a provider may speak
    ("providers/azure/model.cpp", "providers/registry/resolve.hpp",
     "provider azure may not include another folder of providers/ (registry)"),
    # a new folder nobody placed
    ("core/newfolder/thing.hpp", "core/json/value.hpp", "core/newfolder: not in the folder order"),
    # an include not written from src/
    ("core/json/value.hpp", "detail/parse_state.hpp", "not written from src/"),
])
def test_broken_rule_fails(src_copy, file, target, expected):
    path = src_copy / file
    line = len(path.read_text().splitlines()) + 1 if path.exists() else 2
    add_include(src_copy, file, target)
    result = run_check(src_copy)
    assert result.returncode == 1
    assert expected.format(line=line) in result.stderr


def test_cycle_is_reported_with_every_include_on_it(src_copy):
    # python/ declares no folder order: only the cycle check catches this one
    add_include(src_copy, "python/guard.hpp", "python/multimodal/classes.hpp")
    result = run_check(src_copy)
    assert result.returncode == 1
    head, *sites = result.stderr.split("cycle ", 1)[1].splitlines()
    path = head.rstrip(":").split(" -> ")
    assert path[0] == path[-1] and {"python/guard.*", "python/multimodal"} <= set(path)
    assert any(s.strip().startswith("python/guard.hpp:") and
               s.endswith("includes python/multimodal/classes.hpp") for s in sites)

    def prefix(unit):
        return unit[:-1] if unit.endswith("*") else unit + "/"

    for a, b in zip(path, path[1:]):  # each step of the cycle shows the includes that make it
        assert any(s.strip().startswith(prefix(a)) and f"includes {prefix(b)}" in s for s in sites)


