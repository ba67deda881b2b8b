"""The documentation's promises: every example runs against the bundled local server, the README
snippets are pieces of those examples, the type stubs describe exactly what the module has, and
mypy and pyright accept the examples through the stubs."""

import ast
import importlib.util
import inspect
import json
import os
import pathlib
import re
import subprocess
import sys
import typing

import pytest

import qelvo

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
STUB = ROOT / "src" / "python" / "qelvo.pyi"
BIN = pathlib.Path(sys.executable).parent

# Each example and a line (or lines) of what it must print.
EXAMPLE_OUTPUT = {
    "quickstart": "3. generate_object:",
    "chat": "4 messages",
    "stream": ("finish: stop", 'stream failed: {"Timeout": "chunk idle timeout"}',
               "timed out: request timed out: chunk idle timeout"),
    "tools": 'The tool said: {"city":"Lisbon","temperature_c":21,"sky":"clear"}',
    "structured_output": "Lisbon Portugal 0.55",
    "providers": "['local-model', 'local-echo']",
    "options": "timed out: request timed out: total timeout after 300ms",
    "proxy": "Hello! I am the canned answer of the local server.",
    "errors": "req_local_429",
    "embeddings": "tokens: 6",
    "images": "1 image(s), saved 70 bytes",
    "speech_and_transcription": "The quick brown fox jumps over the lazy dog. en 2.5",
    "live_transcription": "final: The quick brown fox",
    "recording_replay": "replayed 2 recorded calls",
    "recording_ring": "2 records held, 0 dropped, 0 evicted",
    "router_and_moa": "moa reference 0 failed: API call error: HTTP 500",
    "tracing": "support-7",
    "logs": "Hello! I am the canned answer of the local server.",
    "openai_shapes": "chat.completion Hello!",
}


# The interpreter the examples run with: this one, with the module under test on its path, unless
# scripts/check_wheel.sh names a fresh venv's, where the installed wheel is all there is.
INSTALLED_PYTHON = os.environ.get("QELVO_EXAMPLES_PYTHON")


def example_env() -> dict:
    """The test's environment without what would send the examples elsewhere."""
    env = {k: v for k, v in os.environ.items()
           if k.upper() not in {"OPENAI_API_KEY", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                "NO_PROXY", "QELVO_LOG", "QELVO_LOG_LEVEL", "PYTHONPATH"}}
    if not INSTALLED_PYTHON:
        module_dir = str(pathlib.Path(qelvo.__file__).parent)
        env["PYTHONPATH"] = os.pathsep.join([module_dir, os.environ.get("PYTHONPATH", "")])
    return env


def test_every_example_is_listed():
    scripts = {p.stem for p in EXAMPLES.glob("*.py")} - {"local_server"}
    assert scripts == set(EXAMPLE_OUTPUT)


@pytest.mark.parametrize("name", sorted(EXAMPLE_OUTPUT))
def test_example_runs(name):
    done = subprocess.run([INSTALLED_PYTHON or sys.executable, f"{name}.py"], cwd=EXAMPLES,
                          env=example_env(),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    expected = EXAMPLE_OUTPUT[name]
    for line in [expected] if isinstance(expected, str) else expected:
        assert line in done.stdout, done.stdout
    if name == "logs":
        assert "generate_end ok=true" in done.stderr


def readme_snippets():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    return re.findall(r"```python\n(.*?)```", text, flags=re.S)


def test_readme_snippets_are_pieces_of_the_examples():
    snippets = readme_snippets()
    assert snippets
    for snippet in snippets:
        first, _, body = snippet.partition("\n")
        source = re.fullmatch(r"# (examples/\w+\.py)", first)
        assert source, f"a README snippet must start with its example's path: {first!r}"
        assert body.strip() and body in (ROOT / source.group(1)).read_text(encoding="utf-8"), \
            f"this README snippet is no longer a piece of {source.group(1)}:\n{body}"


# ---------------------------------------------------------------- the stubs


def stub_tree() -> ast.Module:
    return ast.parse(STUB.read_text(encoding="utf-8"))


def stub_definitions() -> dict:
    return {node.name: node for node in stub_tree().body
            if isinstance(node, (ast.ClassDef, ast.FunctionDef))}


def load_doc_generator():
    """The build's writer of the module's doc strings, which makes the text signatures too."""
    spec = importlib.util.spec_from_file_location("gen_stub_docs", ROOT / "tools" / "gen_stub_docs.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


text_signature = load_doc_generator().text_signature


def test_stub_names_are_the_module_names():
    module_names = {n for n in dir(qelvo) if not n.startswith("_")}
    assert set(qelvo.__all__) == module_names
    definitions = stub_definitions()
    stub_all = next(ast.literal_eval(node.value) for node in stub_tree().body
                    if isinstance(node, ast.Assign) and node.targets[0].id == "__all__")
    assert set(stub_all) == set(definitions)
    assert set(definitions) == module_names


def stub_functions():
    return [(name, node) for name, node in stub_definitions().items()
            if isinstance(node, ast.FunctionDef)]


def stub_methods():
    return [(cls.name, node) for cls in stub_definitions().values()
            if isinstance(cls, ast.ClassDef) for node in cls.body
            if isinstance(node, ast.FunctionDef)]


@pytest.mark.parametrize("name, node", stub_functions(), ids=[n for n, _ in stub_functions()])
def test_function_signatures_match(name, node):
    assert text_signature(node, method=False) == name + getattr(qelvo, name).__text_signature__
    assert ast.get_docstring(node), f"{name} has no docstring in the stub"


def test_classes_have_the_stub_methods_and_bases():
    methods_by_class: dict = {}
    for cls_name, node in stub_methods():
        methods_by_class.setdefault(cls_name, {})[node.name] = node
    for name, cls in stub_definitions().items():
        if not isinstance(cls, ast.ClassDef):
            continue
        runtime = getattr(qelvo, name)
        public = {k for k in vars(runtime) if not k.startswith("_")}
        stubbed = methods_by_class.get(name, {})
        attributes = {node.target.id for node in cls.body if isinstance(node, ast.AnnAssign)}
        assert {k for k in stubbed if not k.startswith("_")} | attributes == public, name
        for method_name, node in stubbed.items():
            method = getattr(runtime, method_name)
            if not method_name.startswith("_"):
                assert text_signature(node, method=True) == method_name + method.__text_signature__, \
                    f"{name}.{method_name}"
                assert ast.get_docstring(node), f"{name}.{method_name} has no docstring"
        for base in cls.bases:
            base_name = ast.unparse(base)
            if base_name in stub_definitions():
                assert issubclass(runtime, getattr(qelvo, base_name)), name
        if issubclass(runtime, Warning):
            # The warning class is a UserWarning in both, so that warnings filters see it.
            assert [ast.unparse(b) for b in cls.bases] == ["UserWarning"] and runtime.__bases__ == (UserWarning,), name
        elif issubclass(runtime, BaseException) and runtime is not qelvo.QelvoError:
            assert [ast.unparse(b) for b in cls.bases] == ["QelvoError"], name


def stub_signature(node: ast.FunctionDef, method: bool) -> str:
    """What inspect.signature should show for a stub definition, built from the stub's own
    parameters and default values, not from the text signature the build writes."""
    args = node.args
    defaults = [None] * (len(args.args) - len(args.defaults)) + list(args.defaults)
    params = []
    for arg, default in zip(args.args, defaults):
        kind = (inspect.Parameter.POSITIONAL_ONLY if method and arg.arg == "self"
                else inspect.Parameter.POSITIONAL_OR_KEYWORD)
        value = inspect.Parameter.empty if default is None else ast.literal_eval(default)
        assert value is not Ellipsis, f"{node.name}: the stub gives no real default for {arg.arg}"
        params.append(inspect.Parameter(arg.arg, kind, default=value))
    return str(inspect.Signature(params))


def test_every_runtime_signature_is_the_stubs():
    """inspect.signature (and so help()) of every function and method, dunders included, shows
    the parameters and defaults the stub gives: no Ellipsis, no parameter of its own."""
    compared = []
    for name, node in stub_functions():
        compared.append((name, getattr(qelvo, name), stub_signature(node, method=False)))
    for cls_name, node in stub_methods():
        compared.append((f"{cls_name}.{node.name}", getattr(getattr(qelvo, cls_name), node.name),
                         stub_signature(node, method=True)))
    assert "TranscriptionSession.next_part" in {label for label, _, _ in compared}
    for label, runtime, expected in compared:
        shown = str(inspect.signature(runtime))
        assert shown == expected and "Ellipsis" not in shown, label


def admits(annotation, value) -> bool:
    if typing.get_origin(annotation) is typing.Union:
        return any(admits(a, value) for a in typing.get_args(annotation))
    if annotation is type(None):
        return value is None
    return isinstance(value, annotation)


def fresh_objects(cls_name: str) -> list:
    """New objects of a stubbed class whose attributes are annotated: made in Python and raised
    by the module."""
    cls = getattr(qelvo, cls_name)
    assert issubclass(cls, BaseException), f"no fresh {cls_name} to check its attributes on"
    with pytest.raises(qelvo.QelvoError) as raised:
        qelvo.provider("no_such_provider_here", "key", "model")
    return [cls("made by hand"), raised.value]


def test_every_annotated_attribute_admits_its_value_at_run_time():
    """What the type checkers are told an attribute holds is what it holds: an attribute that
    is None until set is annotated Optional."""
    tree = stub_tree()
    owners = [("qelvo", tree.body, [qelvo])]
    owners += [(node.name, node.body, fresh_objects(node.name)) for node in tree.body
               if isinstance(node, ast.ClassDef)
               and any(isinstance(m, ast.AnnAssign) for m in node.body)]
    checked = []
    for owner, body, objects in owners:
        for member in body:
            if isinstance(member, ast.AnnAssign):
                annotation = eval(ast.unparse(member.annotation), vars(typing))
                for obj in objects:
                    value = getattr(obj, member.target.id)
                    assert admits(annotation, value), (owner, member.target.id, value)
                checked.append(f"{owner}.{member.target.id}")
    assert {"qelvo.__version__", "QelvoError.error_value"} <= set(checked)


def test_help_shows_the_stub_texts():
    """The module's doc strings are made from the stub: every text is there at run time too."""
    assert qelvo.__doc__ == ast.get_docstring(stub_tree())
    for name, node in stub_definitions().items():
        runtime = getattr(qelvo, name)
        assert runtime.__doc__ == ast.get_docstring(node), name
        if isinstance(node, ast.ClassDef):
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and not member.name.startswith("_"):
                    assert getattr(runtime, member.name).__doc__ == ast.get_docstring(member), \
                        f"{name}.{member.name}"


def test_the_error_attributes_are_the_stubbed_ones():
    stub = stub_definitions()["QelvoError"]
    annotated = {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    with pytest.raises(qelvo.NoSuchProviderError) as caught:
        qelvo.provider("no_such_provider_here", "key", "model")
    assert set(vars(caught.value)) == annotated
    assert json.loads(caught.value.error_value) == {
        "NoSuchProvider": {"provider_id": "no_such_provider_here"}}
    # An error the caller makes has them too, unset, and they can be set.
    for name in qelvo.__all__:
        cls = getattr(qelvo, name)
        if isinstance(cls, type) and issubclass(cls, qelvo.QelvoError):
            made = cls("made by hand")
            assert {a: getattr(made, a) for a in annotated} == {
                a: False if a == "retryable" else None for a in annotated}, name
            made.status = 503
            assert made.status == 503 and cls("again").status is None


# ---------------------------------------------------------------- type checkers on the examples


def examples_for_checkers():
    return sorted(str(p) for p in EXAMPLES.glob("*.py"))


def test_mypy_accepts_the_examples(tmp_path):
    env = {**os.environ, "MYPYPATH": str(STUB.parent)}
    done = subprocess.run(
        [str(BIN / "mypy"), "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
         "--python-executable", sys.executable, *examples_for_checkers()],
        cwd=EXAMPLES, env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr


def test_pyright_accepts_the_examples(tmp_path):
    config = tmp_path / "pyrightconfig.json"
    config.write_text(json.dumps({
        # The stub directory first, so the stub wins over the compiled module beside it.
        "extraPaths": [str(STUB.parent), str(EXAMPLES), str(pathlib.Path(qelvo.__file__).parent)],
        "typeCheckingMode": "standard",
        "pythonVersion": "3.9",
    }))
    done = subprocess.run(
        [str(BIN / "basedpyright"), "-p", str(config), "--pythonpath", sys.executable,
         *examples_for_checkers()],
        cwd=EXAMPLES, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "0 errors, 0 warnings" in done.stdout


def test_the_type_checkers_see_the_stubs(tmp_path):
    """A wrong call is an error for both: the examples are checked against the stubs, not Any."""
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import qelvo\n"
                     "model = qelvo.openai('key', 'model')\n"
                     "model.generate_text(42)\n"
                     "def error_json(e: qelvo.QelvoError) -> str:\n"
                     "    return e.error_value\n")
    env = {**os.environ, "MYPYPATH": str(STUB.parent)}
    mypy = subprocess.run([str(BIN / "mypy"), "--no-incremental", "--cache-dir",
                           str(tmp_path / "cache"), str(wrong)],
                          env=env, capture_output=True, text=True, timeout=300)
    assert mypy.returncode == 1 and 'incompatible type "int"; expected "str"' in mypy.stdout
    assert 'Incompatible return value type (got "str | None", expected "str")' in mypy.stdout
    config = tmp_path / "pyrightconfig.json"
    config.write_text(json.dumps({"extraPaths": [str(STUB.parent)]}))
    pyright = subprocess.run([str(BIN / "basedpyright"), "-p", str(config), str(wrong)],
                             capture_output=True, text=True, timeout=300)
    assert pyright.returncode == 1 and 'parameter "prompt_json" of type "str"' in pyright.stdout
    assert '"str | None" is not assignable to return type "str"' in pyright.stdout, pyright.stdout


# ---------------------------------------------------------------- the documents

DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]


def test_the_reference_names_every_public_name():
    text = "\n".join(p.read_text(encoding="utf-8") for p in DOCUMENTS)
    missing = [n for n in stub_definitions() if f"`{n}" not in text and f"{n}(" not in text]
    assert missing == []


def heading_anchor(heading: str) -> str:
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def test_links_between_the_documents_resolve():
    for document in DOCUMENTS:
        text = document.read_text(encoding="utf-8")
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = (document.parent / path).resolve() if path else document
            assert linked.exists(), f"{document.name}: {target}"
            if anchor:
                headings = re.findall(r"^#+ (.+)$", linked.read_text(encoding="utf-8"), flags=re.M)
                assert anchor in {heading_anchor(h) for h in headings}, f"{document.name}: {target}"
