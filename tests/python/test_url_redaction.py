"""A file URL's credentials (user information, the signature and credential members of a presigned
URL, access tokens, keys, SAS signatures) never show in what qelvo writes about the call: the
refusal's text, the trace export, or the log at its most verbose with request bodies logged. The
URL itself still reaches the provider whole when the provider takes it.

One table over URL forms x media types x every chat provider, run in a child process so that its
log (standard error at trace level) is the table's alone; each cell carries its own secret, so a
leak names its cell."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

from mocks.scripted_server import mock_fixture  # noqa: E402

MOCK_NAMES = ["openai_mock", "anthropic_mock", "google_mock", "bedrock_mock", "cohere_mock",
              "chat_mock"]

# "{s}" is the cell's secret; every form puts it where a credential goes.
URL_FORMS = {
    "https-userinfo": "https://alice:{s}@files.example.com/r.{ext}",
    "ftp-userinfo": "ftp://bob:{s}@files.example.com/r.{ext}",
    "http-userinfo": "http://carol:{s}@files.example.com/r.{ext}",
    "gs-userinfo": "gs://dan:{s}@bucket/r.{ext}",
    "s3-presigned": ("https://b.s3.amazonaws.com/r.{ext}?X-Amz-Algorithm=AWS4-HMAC-SHA256"
                     "&X-Amz-Credential=AKIA{s}%2F20250101%2Fus-east-1%2Fs3%2Faws4_request"
                     "&X-Amz-Date=20250101T000000Z&X-Amz-Expires=900&X-Amz-SignedHeaders=host"
                     "&X-Amz-Security-Token=tok{s}&X-Amz-Signature=sig{s}"),
    "s3-presigned-upper": "ftp://b.example/r.{ext}?X-AMZ-SIGNATURE={s}&X-AMZ-CREDENTIAL=c{s}",
    "gcs-signed": ("http://storage.googleapis.com/b/r.{ext}?X-Goog-Algorithm=GOOG4-RSA-SHA256"
                   "&X-Goog-Credential=sa{s}&X-Goog-Signature=ab{s}"),
    "access_token": "ftp://files.example.com/r.{ext}?access_token={s}",
    "token": "http://files.example.com/r.{ext}?size=1&token={s}",
    "key": "gs://bucket/r.{ext}?key={s}",
    "azure-sas": "http://a.blob.core.windows.net/c/r.{ext}?sv=2022-11-02&sp=r&sig={s}",
    "fragment-token": "http://files.example.com/r.{ext}#access_token={s}&state=x",
}
MEDIA = {"image/png": "png", "application/pdf": "pdf"}


def secret_of(provider_index, form_index, media_index):
    return f"Zq{provider_index}x{form_index}x{media_index}Wq"


def child(mock_urls):
    """Runs every cell against the mocks at `mock_urls` and prints one JSON line per cell."""
    import qelvo
    import test_file_parts as parts

    classes = mock_classes()
    mocks = {}
    for name, url in mock_urls.items():
        mock = classes[name].__new__(classes[name])  # attached to the parent's running server
        mock.url, mock.base_url = url, url + classes[name].base_path
        mocks[name] = mock

    qelvo.init_logging("trace")
    for p, provider in enumerate(parts.PROVIDERS):
        mock = mocks[provider.mock]
        for f, form in enumerate(URL_FORMS):
            for m, (media_type, ext) in enumerate(MEDIA.items()):
                secret = secret_of(p, f, m)
                part = {"type": "file_url", "url": URL_FORMS[form].format(s=secret, ext=ext),
                        "media_type": media_type}
                provider.prepare(mock)
                traced = provider.model(mock).trace()
                error = None
                try:
                    traced.generate_text(parts.prompt_with(part))
                except qelvo.QelvoError as exc:
                    error = str(exc)
                sent = [json.loads(r["body"]) if isinstance(r["body"], str) else r["body"]
                        for r in mock.requests()]
                print(json.dumps({"provider": provider.name, "form": form, "media": media_type,
                                  "secret": secret, "error": error,
                                  "trace": traced.trace_export_jsonl(),
                                  "sent": bool(sent),
                                  "sent_whole": any(part["url"] in json.dumps(body)
                                                    for body in sent)}),
                      flush=True)


def mock_classes():
    from chat_script_server import ChatScriptServer
    from mocks.anthropic_mock import AnthropicMock
    from mocks.bedrock_mock import BedrockMock
    from mocks.cohere_mock import CohereMock
    from mocks.google_mock import GoogleMock
    from mocks.openai_mock import OpenAIMock
    return {"openai_mock": OpenAIMock, "anthropic_mock": AnthropicMock,
            "google_mock": GoogleMock, "bedrock_mock": BedrockMock, "cohere_mock": CohereMock,
            "chat_mock": ChatScriptServer}


for _name, _cls in mock_classes().items():
    globals()[_name] = mock_fixture(_cls, name=_name)


def run_table(request):
    urls = {name: request.getfixturevalue(name).url for name in MOCK_NAMES}
    env = dict(os.environ, QELVO_LOG_BODY="1", PYTHONPATH=os.pathsep.join(
        [str(HERE)] + [p for p in sys.path if p]))
    done = subprocess.run([sys.executable, __file__, json.dumps(urls)], capture_output=True,
                          text=True, timeout=50, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    cells = [json.loads(line) for line in done.stdout.splitlines()]
    return cells, done.stderr


def test_no_credential_of_a_file_url_shows_in_errors_traces_or_the_log(request):
    cells, log = run_table(request)
    assert len(cells) == 9 * len(URL_FORMS) * len(MEDIA)
    leaks = []
    for cell in cells:
        where = [name for name, text in (("error", cell["error"]), ("trace", cell["trace"]),
                                         ("log", log)) if text and cell["secret"] in text]
        if where:
            leaks.append((cell["provider"], cell["form"], cell["media"], where))
    assert leaks == []
    # The table is worth something only if it holds refusals and sent calls alike...
    refused = [c for c in cells if c["error"]]
    assert {c["provider"] for c in refused} >= {"bedrock", "google", "vertex"}
    assert any(c["sent"] for c in cells)
    # ...and the refusal still names the URL, less its credentials, in the error and the trace.
    for cell in refused:
        if "reads files" in cell["error"]:
            assert "[REDACTED]" in cell["error"] or "***@" in cell["error"], cell["error"]
        (record,) = [json.loads(line) for line in cell["trace"].splitlines()]
        assert record["error"] == cell["error"]
    # What the provider takes goes to it whole: redaction is for what qelvo shows, never the call.
    for cell in cells:
        if cell["sent"]:
            assert cell["sent_whole"], (cell["provider"], cell["form"])


if __name__ == "__main__":
    child(json.loads(sys.argv[1]))
