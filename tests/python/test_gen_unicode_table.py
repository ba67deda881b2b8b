"""The generated table of the characters a Bedrock tool name keeps: the checked-in table is what
the generator makes, and the module keeps exactly the characters perl's Unicode database calls
letters or numbers, for every code point."""

import importlib.util
import json
import pathlib
import shutil
import subprocess
import sys

import pytest

import qelvo

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tools" / "gen_unicode_table.py"

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "mocks"))
from bedrock_mock import ACCESS_KEY_ID, SECRET_ACCESS_KEY, BedrockMock  # noqa: E402
from scripted_server import fresh_fixture, mock_fixture  # noqa: E402

MODEL = "anthropic.claude-3-haiku-20240307-v1:0"

mock = mock_fixture(BedrockMock)
fresh = fresh_fixture("fresh", autouse=False)

needs_perl = pytest.mark.skipif(shutil.which("perl") is None, reason="needs perl")

# "1" for each code point from 0 to U+10FFFF that perl's regular expressions match as Alphabetic,
# Nd, Nl or No, else "0": the same database as the generator's, read another way.
PERL_CLASSES = r"""
no warnings;
my $s = "";
for my $c (0 .. 0x10FFFF) { $s .= chr($c) =~ /[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]/ ? "1" : "0" }
print $s;
"""


@needs_perl
def test_checked_in_table_is_what_the_generator_makes():
    done = subprocess.run(
        [sys.executable, str(SCRIPT), "--check"], capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr


@needs_perl
def test_a_source_of_another_unicode_version_is_refused(monkeypatch, capsys):
    spec = importlib.util.spec_from_file_location("gen_unicode_table", SCRIPT)
    gen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gen)
    monkeypatch.setattr(gen, "UNICODE_VERSION", "13.0.0")
    monkeypatch.setattr(sys, "argv", [str(SCRIPT), "--check"])
    assert gen.main() == 2
    assert "the table's is 13.0.0" in capsys.readouterr().err


@needs_perl
def test_every_code_point_is_kept_as_the_unicode_database_says(fresh):
    flags = subprocess.run(
        ["perl", "-e", PERL_CLASSES], capture_output=True, text=True, check=True, timeout=60
    ).stdout
    assert len(flags) == 0x110000
    # Every code point that UTF-8 can carry, surrogates excepted, in one name.
    name = "".join(chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)
    kept = "".join(ch for ch in name if flags[ord(ch)] == "1" or ch in "-_")
    opts = {"tools": [{"type": "function", "name": name, "input_schema": {"type": "object"}}]}
    model = qelvo.bedrock(ACCESS_KEY_ID, SECRET_ACCESS_KEY, "us-east-1", MODEL,
                          fresh.base_url + "/")
    model.generate_text('"x"', json.dumps(opts, ensure_ascii=False))
    sent = json.loads(fresh.requests()[0]["body"])["toolConfig"]["tools"][0]["toolSpec"]["name"]
    if sent != kept:
        lost = sorted(set(kept) - set(sent))[:10]
        extra = sorted(set(sent) - set(kept))[:10]
        pytest.fail(f"dropped {[hex(ord(c)) for c in lost]}, kept {[hex(ord(c)) for c in extra]}")
