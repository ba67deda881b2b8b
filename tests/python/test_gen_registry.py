"""The registry generator: the checked-in outputs are current, and a bad edit of the rows fails."""

import importlib.util
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tools" / "gen_registry.py"


def load_generator():
    spec = importlib.util.spec_from_file_location("gen_registry", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.skipif(shutil.which("clang-format") is None, reason="needs clang-format")
def test_checked_in_outputs_match_the_rows():
    done = subprocess.run(
        [sys.executable, str(SCRIPT), "--check"], capture_output=True, text=True
    )
    assert done.returncode == 0, done.stderr


# Each edit breaks one fixed property of the table: (file, old text, new text, message part).
BAD_EDITS = [
    ("urls", "https://routellm.abacus.ai/v1\t", "https://routellm.abacus.ai/v1/\t", "end in '/'"),
    ("urls", "https://api.cortecs.ai/v1/\t", "https://api.cortecs.ai/v1\t", "end in '/'"),
    ("urls", "http://127.0.0.1:1337/v1", "https://127.0.0.1:1337/v1", "http://"),
    ("urls", "http://localhost:8081/v1", "http://localhost:8082/v1", "port 8081"),
    ("urls", "http://localhost:8080/v1", "http://10.0.0.1:8080/v1", "loopback"),
    ("urls", "https://api.groq.com/openai/v1", "http://api.groq.com/openai/v1", "https://"),
    ("urls", "https://<branch-host>/v1", "https://branch-host/v1", "<branch-host>"),
    ("urls", "${region}", "us-ashburn-1", "${region}"),
    ("urls", "https://aki.io/v1", "https://aki.io/<x>/v1", "placeholder"),
    ("urls", "aiand\thttps://api.aiand.com/v1", "aiandx\thttps://api.aiand.com/v1", "disagree"),
    ("rows", "groq\tGroq\tGROQ_API_KEY\t{\"supports_top_k\":false,", "groq\tGroq\tGROQ_API_KEY\t{",
     "profile"),
    ("rows", "heroku\tHeroku AI\tHEROKU_API_KEY\t{\"max_tokens_key\":\"max_completion_tokens\"}",
     "heroku\tHeroku AI\tHEROKU_API_KEY\t{}", "profile"),
    ("rows", "abacus\tAbacus\tABACUS_API_KEY\t{}", "abacus\tAbacus\tABACUS_API_KEY\t{\"x\":1}",
     "unknown profile member"),
    ("rows", "tensormesh\tTensormesh\tYOUR_API_KEY", "tensormesh\tTensormesh\tTENSORMESH_API_KEY",
     "NAME_API_KEY"),
    ("rows", "zhipu_v4\tZhipuV4", "zhipu_v4\t", "empty display"),
    ("rows", "abliteration_ai\t", "aaa_first\t", "sorted"),
    # A row's reasoning member rests on the service's own word, cited beside it.
    ("rows", "\tR: Kilo-Org/kilocode #10375", "\tP: Kilo-Org/kilocode #10375", "grade V or R"),
    ("rows", "abacus\tAbacus\tABACUS_API_KEY\t{}", "abacus\tAbacus\tABACUS_API_KEY\t{}\tV: docs",
     "without an assistant_reasoning_key"),
    ("rows", "aiand\tAIand\tAIAND_API_KEY\t{}", "aiand\tAIand\tAIAND_API_KEY\t{}\t\tx",
     "at most 5"),
]


@pytest.mark.parametrize("which,old,new,message", BAD_EDITS)
def test_bad_edit_is_refused(tmp_path, which, old, new, message):
    gen = load_generator()
    rows, urls = tmp_path / "rows.tsv", tmp_path / "urls.tsv"
    shutil.copy(gen.ROWS, rows)
    shutil.copy(gen.BASE_URLS, urls)
    target = rows if which == "rows" else urls
    text = target.read_text(encoding="utf-8")
    assert text.count(old) == 1, old
    target.write_text(text.replace(old, new), encoding="utf-8")
    gen.ROWS, gen.BASE_URLS = rows, urls
    with pytest.raises(gen.RegistryError) as err:
        gen.build_rows()
    assert message in str(err.value)


def test_document_form():
    gen = load_generator()
    document = gen.render_document(gen.build_rows())
    text = document.decode("utf-8")
    assert "\n" not in text.replace("\r\n", "")
    assert text.startswith('[\r\n  {\r\n    "name": "abacus",\r\n    "display": "Abacus",\r\n')
    assert '"profile": {\r\n      "supports_top_k": false,\r\n      "stream_usage_key": "x_groq",' \
        in text
    assert '"display": "Baidu (文心/ERNIE)"' in text
