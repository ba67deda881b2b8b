"""A file URL's credentials (user information, the signature and credential members of a presigned
URL, access tokens, keys, passwords, SAS signatures) never show in what qelvo writes about the
call: the refusal's text, the exception and its fields, stream parts, the trace export, the
recording, or the log at its most verbose with request bodies logged — not even when the
provider's own error quotes the URL back. The URL itself still reaches the provider whole when the
provider takes it.

Two tables over URL forms x media types x every chat provider, each run in a child process so
that its log (standard error at trace level) is the table's alone; each cell carries its own
secret, so a leak names its cell."""

import json
import os
import pathlib
import subprocess
import sys
import urllib.parse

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
    "semicolon-query": "https://files.example.com/r.{ext}?a=1;token={s}",
    "pwd": "https://db.example/r.{ext}?user=u&pwd={s}",
    "password": "https://files.example.com/r.{ext}?password={s}",
    "secret": "gs://bucket/r.{ext}?size=2;secret={s}",
    "schemeless-userinfo": "//alice:{s}@files.example.com/r.{ext}",
    "schemeless-query": "files.example.com/r.{ext}?token={s}",
    "s3-userinfo": "s3://carol:{s}@qelvo-bucket/r.{ext}",
    "s3-token": "s3://qelvo-bucket/r.{ext}?x-amz-security-token={s}",
    "nested-encoded": "https://files.example.com/get?next=https%3A%2F%2Fbob%3A{s}%40x.example%2Fr.{ext}",
    # Names that say what they hold, in their own words and spellings.
    "access_key": "https://files.example.com/r.{ext}?access_key={s}",
    "subscription-key": "https://files.example.com/r.{ext}?subscription-key={s}",
    "private_key": "gs://bucket/r.{ext}?private_key={s}",
    "sessionKey": "https://files.example.com/r.{ext}?sessionKey={s}",
    "ACCOUNT-KEY": "https://files.example.com/r.{ext}?x=1&ACCOUNT-KEY={s}",
    "run-together": "https://files.example.com/r.{ext}?secretkey={s}&mytoken={s}",
    # An authority without a path.
    "userinfo-port": "alice:{s}@files.example.com:8443",
    "https-userinfo-port": "https://alice:{s}@files.example.com:8443",
}
MEDIA = {"image/png": "png", "application/pdf": "pdf"}

# The common names of credentials that no word of the forms above is: signatures, passwords,
# session ids (in the query and as a path's parameter) and OAuth's authorization code.
NAME_FORMS = {
    "sign": "https://files.example.com/r.{ext}?sign={s}&sign_type=RSA2",
    "pw": "https://db.example/r.{ext}?user=u&pw={s}",
    "pwd-run-together": "https://db.example/r.{ext}?mypwd={s}",
    "sid": "https://files.example.com/r.{ext}?sid={s}",
    "PHPSESSID": "https://files.example.com/r.{ext}?PHPSESSID={s}",
    "JSESSIONID": "https://files.example.com/r.{ext}?JSESSIONID={s}",
    "jsessionid-path": "https://files.example.com/r.{ext};jsessionid={s}",
    "jsessionid-path-query": "https://files.example.com/app;jsessionid={s}/r.{ext}?a=1",
    "oauth-code": "https://files.example.com/cb/r.{ext}?code={s}&state=x",
    "s3-sign": "s3://qelvo-bucket/r.{ext}?sign={s}",
    # The other secrets of OAuth's flows, one-time codes, digests and single sign-on tickets.
    "code_verifier": "https://auth.example.com/token/r.{ext}?code_verifier={s}&state=x",
    "device_code": "https://auth.example.com/device/r.{ext}?grant=d&device_code={s}",
    "otp": "https://files.example.com/r.{ext}?user=u&otp={s}",
    "hmac": "https://files.example.com/r.{ext}?ts=1&hmac={s}",
    "ticket": "https://files.example.com/r.{ext}?ticket={s}",
    "pin": "https://files.example.com/r.{ext}?user=u&pin={s}",
    "hotp": "https://files.example.com/r.{ext}?hotp={s}&counter=7",
    "mfa_code": "https://auth.example.com/verify/r.{ext}?mfa_code={s}",
    "SAMLResponse": "https://sso.example.com/acs/r.{ext}?SAMLResponse={s}&RelayState=x",
}
# A server's error that quotes the authorization header it refused, with no URL about it.
BEARER_FORMS = {
    "bearer": "Authorization: Bearer sk-proj-{s}",
    "bearer-jwt": "authorization: bearer eyJhbGciOiJIUzI1NiJ9.{s}.c2ln",
    "bearer-slash": "Authorization: Bearer ya29.{s}/x+y==",
    # A token of two parts, and a token quoted or bracketed.
    "bearer-id-pipe": "Authorization: Bearer 1|{s}",
    "bearer-key-colon": "Authorization: Bearer key:{s}",
    "bearer-quoted": 'Authorization: Bearer "{s}"',
    "bearer-bracketed": "Authorization: Bearer <{s}>",
    # Tokens that begin with, or hold, punctuation no b64token has.
    "bearer-double-colon": "Authorization: Bearer k::{s}",
    "bearer-leading-pipe": "Authorization: Bearer |{s}",
    **{f"bearer-holding-{c}": f"Authorization: Bearer ak{c}{{s}}" for c in ",@!#$&*^;`"},
}


def secret_of(provider_index, form_index, media_index):
    return f"Zq{provider_index}x{form_index}x{media_index}Wq"


def attached(mock_urls):
    """The mocks at `mock_urls`, attached to the parent's running servers."""
    classes = mock_classes()
    mocks = {}
    for name, url in mock_urls.items():
        mock = classes[name].__new__(classes[name])
        mock.url, mock.base_url = url, url + classes[name].base_path
        mocks[name] = mock
    return mocks


def refusal_child(mock_urls):
    """Runs every cell against the mocks at `mock_urls`, each answering with its default reply,
    and prints one JSON line per cell."""
    import qelvo
    import test_file_parts as parts

    mocks = attached(mock_urls)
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
                error, shown = None, []
                try:
                    traced.generate_text(parts.prompt_with(part))
                except qelvo.QelvoError as exc:
                    error, shown = str(exc), shown_by(exc)
                sent = [json.loads(r["body"]) if isinstance(r["body"], str) else r["body"]
                        for r in mock.requests()]
                print(json.dumps({"provider": provider.name, "form": form, "media": media_type,
                                  "secret": secret, "error": error, "shown": shown,
                                  "trace": traced.trace_export_jsonl(),
                                  "sent": bool(sent),
                                  "sent_whole": any(part["url"] in json.dumps(body)
                                                    for body in sent)}),
                      flush=True)


# How each provider's API says that it could not fetch a file: its error body, and the headers
# that go with it.
def error_reply(provider, message):
    if provider.name in ("openai", "azure"):
        return {"error": {"message": message, "type": "invalid_request_error", "param": None,
                          "code": "invalid_image_url"}}, []
    if provider.name == "xai":
        return {"code": "Client specified an invalid argument", "error": message}, []
    if provider.name == "mistral":
        return {"object": "error", "message": message, "type": "invalid_request_file",
                "param": None, "code": "3310"}, []
    if provider.name == "anthropic":
        return {"type": "error", "error": {"type": "invalid_request_error",
                                           "message": message}}, []
    if provider.name in ("google", "vertex"):
        return {"error": {"code": 400, "message": message, "status": "INVALID_ARGUMENT"}}, []
    if provider.name == "bedrock":
        return {"message": message}, [["x-amzn-ErrorType", "ValidationException"]]
    return {"id": "e-1", "message": message}, []  # Cohere


# The error as the provider's JSON, as a JSON writer that escapes '/' and '&' sends it, and as
# the plain text of a proxy in front of the API...
BODY_KINDS = ["json", "escaped-json", "text"]
# ...and with the URL written in other ways: percent-encoded whole in the provider's JSON, its '@'
# as a JSON escape, and as an HTML error page writes it ('@' and '&' as entities).
WRITTEN_KINDS = ["percent-encoded", "json-escaped-at", "html"]


def server_reply(provider, kind, url, said="could not download the file at {}"):
    quoted = urllib.parse.quote(url, safe="") if kind == "percent-encoded" else url
    body, headers = error_reply(provider, said.format(quoted))
    if kind in ("json", "percent-encoded"):
        return {"status": 400, "json": body, "headers": headers}
    # The Bedrock mock types every text body as JSON itself.
    typed = [] if provider.name == "bedrock" else [["Content-Type", "application/json"]]
    if kind == "escaped-json":
        text = json.dumps(body).replace("/", "\\/").replace("&", "\\u0026")
        return {"status": 400, "body": text, "headers": headers + typed}
    if kind == "json-escaped-at":
        return {"status": 400, "body": json.dumps(body).replace("@", "\\u0040"),
                "headers": headers + typed}
    if kind == "html":
        page = url.replace("&", "&amp;").replace("@", "&#64;")
        html = [] if provider.name == "bedrock" else [["Content-Type", "text/html"]]
        return {"status": 400, "body": f"<p>upstream {said.format(page)}</p>",
                "headers": headers + html}
    return {"status": 400, "body": f"upstream {said.format(url)}", "headers": headers}


def script(provider, mock, path, reply):
    if provider.mock == "chat_mock":
        mock.script(reply)  # forgets what it received
    else:
        mock.reset()
        mock.script(path, reply)


def paths_of(qelvo, provider, mock):
    """Where the provider's generate and stream calls go on its mock."""
    found = []
    for call in (lambda m: m.generate_text('"hi"'), lambda m: list(m.stream_text('"hi"'))):
        provider.prepare(mock)
        try:
            call(provider.model(mock))
        except qelvo.QelvoError:
            pass
        found.append(mock.requests()[-1]["path"])
    return found


def shown_by(exc):
    """Every text an exception shows of its error."""
    return [str(exc), json.dumps(exc.args), exc.response_body, exc.provider_code,
            exc.request_id, exc.error_value]


def each_provider(mock_urls):
    """A child's providers, each with its mock and the paths of its generate and stream calls,
    logged at trace level and recorded; prints the recording after the last."""
    import qelvo
    import test_file_parts as parts

    mocks = attached(mock_urls)
    qelvo.init_logging("trace")
    qelvo.init_recording_ring(100000)
    for p, provider in enumerate(parts.PROVIDERS):
        mock = mocks[provider.mock]
        yield p, provider, mock, paths_of(qelvo, provider, mock)
    print(json.dumps({"recording": qelvo.recording_read()}), flush=True)


def server_child(mock_urls, kinds, media, forms=URL_FORMS, said=None):
    """Every cell sends a file URL to a mock that answers with an error quoting the URL; prints
    one JSON line per cell with every text qelvo showed about it, then the recording. With `said`,
    a cell's form is what the error quotes in its place (`said` the error's words about it), and
    the call sends a plain prompt."""
    import qelvo
    import test_file_parts as parts

    for p, provider, mock, (generate_path, stream_path) in each_provider(mock_urls):
        for f, form in enumerate(forms):
            for m, (media_type, ext) in enumerate(media):
                for k, kind in enumerate(kinds):
                    secret = f"Zq{p}x{f}x{m}x{k}Wq"
                    url = forms[form].format(s=secret, ext=ext)
                    prompt = '"hi"' if said else parts.prompt_with(
                        {"type": "file_url", "url": url, "media_type": media_type})
                    reply = server_reply(provider, kind, url, *([said] if said else []))
                    cell = {"provider": provider.name, "form": form, "media": media_type,
                            "kind": kind, "secret": secret, "error": None, "shown": []}
                    script(provider, mock, generate_path, reply)
                    traced = provider.model(mock).trace()
                    try:
                        traced.generate_text(prompt)
                    except qelvo.QelvoError as exc:
                        cell["error"] = str(exc)
                        cell["shown"] += shown_by(exc)
                    cell["sent"] = bool(mock.requests())
                    cell["shown"].append(traced.trace_export_jsonl())
                    if kind == "json":
                        script(provider, mock, stream_path, reply)
                        try:
                            cell["shown"] += list(provider.model(mock).stream_text(prompt))
                            cell["shown"] += list(
                                provider.model(mock).stream_text_as_openai(prompt))
                        except qelvo.QelvoError as exc:
                            cell["shown"] += shown_by(exc)
                    print(json.dumps(cell), flush=True)


# URLs that a cut of the error body at its limit falls into, four bytes into the secret.
CUT_FORMS = {
    "userinfo": "https://alice:{s}@files.example.com/r.png",
    "schemeless-userinfo": "alice:{s}@files.example.com/r.png",
    "query": "https://files.example.com/r.png?size=1&access_key={s}&b=2",
    "percent-encoded": urllib.parse.quote("https://alice:{s}@files.example.com/r.png", safe="{}"),
    "past-the-read": "https://alice:{s}@files.example.com/" + "p" * 40000,
}
CUT_KINDS = ["json", "escaped-json", "text"]
BODY_LIMIT = 65536


def cut_body(provider, kind, url, secret):
    """The error body quoting `url` with the body's limit four bytes into `secret`, and its
    headers."""
    def render(pad):
        message = f"{pad} could not download the file at {url}"
        body, headers = error_reply(provider, message)
        if kind == "text":
            return f"upstream: {message} (gateway)", headers
        text = json.dumps(body)
        if kind == "escaped-json":
            text = text.replace("/", "\\/").replace("@", "\\u0040")
        return text, headers + ([] if provider.name == "bedrock" else
                                [["Content-Type", "application/json"]])
    text, headers = render("")
    text, headers = render("x" * (BODY_LIMIT - 4 - text.index(secret)))
    assert text.index(secret) == BODY_LIMIT - 4
    return {"status": 400, "body": text, "headers": headers}


def cut_child(mock_urls):
    """Every cell answers a call with an error body whose limit falls inside a URL's secret;
    prints one JSON line per cell with every text qelvo showed about it, then the recording."""
    import qelvo

    for p, provider, mock, (generate_path, _) in each_provider(mock_urls):
        for f, form in enumerate(CUT_FORMS):
            for k, kind in enumerate(CUT_KINDS):
                # The first four letters, all the cut leaves of the secret, name the cell.
                secret = f"{chr(65 + p)}{chr(65 + f)}{chr(65 + k)}qSECRETTAIL"
                url = CUT_FORMS[form].format(s=secret)
                cell = {"provider": provider.name, "form": form, "media": "", "kind": kind,
                        "secret": secret[:4], "error": None, "shown": []}
                script(provider, mock, generate_path, cut_body(provider, kind, url, secret))
                traced = provider.model(mock).trace()
                try:
                    traced.generate_text('"hi"')
                except qelvo.QelvoError as exc:
                    cell["error"] = str(exc)
                    cell["shown"] += shown_by(exc)
                    cell["body"] = exc.response_body
                cell["sent"] = bool(mock.requests())
                cell["shown"].append(traced.trace_export_jsonl())
                print(json.dumps(cell), flush=True)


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


def run_table(request, mode, timeout):
    urls = {name: request.getfixturevalue(name).url for name in MOCK_NAMES}
    env = dict(os.environ, QELVO_LOG_BODY="1", PYTHONPATH=os.pathsep.join(
        [str(HERE)] + [p for p in sys.path if p]))
    done = subprocess.run([sys.executable, __file__, mode, json.dumps(urls)], capture_output=True,
                          text=True, timeout=timeout, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    cells = [json.loads(line) for line in done.stdout.splitlines()]
    return cells, done.stderr


def masked(text):
    """Whether a text shows a URL less its credentials, in the marks that stand for them."""
    return "[REDACTED]" in text or "***" in text


def test_no_credential_of_a_file_url_shows_in_errors_traces_or_the_log(request):
    cells, log = run_table(request, "refusals", 50)
    assert len(cells) == 9 * len(URL_FORMS) * len(MEDIA)
    leaks = []
    for cell in cells:
        where = [name for name, texts in (("error", cell["shown"]), ("trace", [cell["trace"]]),
                                          ("log", [log]))
                 if any(text and cell["secret"] in text for text in texts)]
        if where:
            leaks.append((cell["provider"], cell["form"], cell["media"], where))
    assert leaks == [], (len(leaks), len(cells))
    # The table is worth something only if it holds refusals and sent calls alike...
    refused = [c for c in cells if c["error"]]
    assert {c["provider"] for c in refused} >= {"bedrock", "google", "vertex"}
    assert any(c["sent"] for c in cells)
    # ...and the refusal still names the URL, less its credentials, in the error and the trace.
    for cell in refused:
        if "reads files" in cell["error"]:
            assert masked(cell["error"]), cell["error"]
        (record,) = [json.loads(line) for line in cell["trace"].splitlines()]
        assert record["error"] == cell["error"]
    # What the provider takes goes to it whole: redaction is for what qelvo shows, never the call.
    for cell in cells:
        if cell["sent"]:
            assert cell["sent_whole"], (cell["provider"], cell["form"])


def assert_leak_free(request, mode):
    """Runs a table of server errors and checks every text qelvo showed of each cell, the
    recording and the log; returns the cells."""
    lines, log = run_table(request, mode, 150)
    *cells, last = lines
    # What a recording holds of each failure: the call's error, each attempt's error and the body
    # the server answered it with. (The recorded input is the caller's own prompt, kept whole.)
    recording = json.dumps([
        [record["outcome"].get("error"),
         [[e.get("error"), (e.get("response") or {}).get("body")] for e in record["exchanges"]]]
        for record in json.loads(last["recording"])["records"]])
    leaks = []
    for cell in cells:
        where = [name for name, texts in (("error", [cell["error"]]), ("shown", cell["shown"]),
                                          ("recording", [recording]), ("log", [log]))
                 if any(text and cell["secret"] in text for text in texts)]
        if where:
            leaks.append((cell["provider"], cell["form"], cell["media"], cell["kind"], where))
    assert leaks == [], (len(leaks), len(cells))
    return cells


def assert_server_table(request, mode):
    cells = assert_leak_free(request, mode)
    # Every provider was reached with some of the forms, and its own words still reach the
    # caller, the URL less its credentials.
    sent = [c for c in cells if c["sent"]]
    assert {c["provider"] for c in sent} == {c["provider"] for c in cells}
    for cell in sent:
        assert "could not" in cell["error"], cell
        assert masked(cell["error"]), cell["error"]


def test_a_servers_error_quoting_the_file_url_shows_no_credential(request):
    assert_server_table(request, "server")


def test_a_servers_error_writing_the_url_encoded_or_escaped_shows_no_credential(request):
    assert_server_table(request, "written")


def test_a_servers_error_quoting_a_credential_under_its_common_name_shows_none(request):
    assert_server_table(request, "names")


def test_a_servers_error_quoting_a_bearer_token_shows_none(request):
    assert_server_table(request, "bearer")


def test_an_error_body_cut_inside_a_url_shows_no_part_of_its_credential(request):
    cells = assert_leak_free(request, "cut")
    assert len(cells) == 9 * len(CUT_FORMS) * len(CUT_KINDS)
    for cell in cells:
        assert cell["sent"] and "could not download" in cell["error"], cell["error"][:200]
        body = cell["body"]
        assert body.endswith(" bytes)") and "\u2026(truncated, full error body " in body, body[-80:]
        assert len(body.encode()) < BODY_LIMIT + 60, len(body)


# A stream that fails midway with the provider's own error event, quoting the URL: the mock, the
# events of its stream for an error message, and the model.
PARTIAL_CHUNK = {"id": "r1", "object": "chat.completion.chunk", "created": 1, "model": "m",
                 "choices": [{"index": 0, "delta": {"content": "partial"}, "finish_reason": None}]}


def anthropic_events(message):
    from mocks.anthropic_mock import stream_events, text_block_events
    events = stream_events(text_block_events(0, ["partial"]), stop=False)[:-1]
    return events + [{"type": "error", "error": {"type": "invalid_request_error",
                                                 "message": message}}]


STREAM_ERRORS = {
    "anthropic": ("anthropic_mock",
                  lambda mock, m: mock.script("/v1/messages", {"events": anthropic_events(m)}),
                  lambda qelvo, mock: qelvo.anthropic("k", "claude-sonnet-4-5", mock.url)),
    "openai": ("openai_mock",
               lambda mock, m: mock.script("/v1/chat/completions", {"sse": [
                   PARTIAL_CHUNK, {"error": {"message": m, "type": "invalid_request_error"}}]}),
               lambda qelvo, mock: qelvo.openai("k", "gpt-4o", mock.base_url)),
    "mistral": ("chat_mock",
                lambda mock, m: mock.script({"events": [
                    json.dumps(PARTIAL_CHUNK),
                    json.dumps({"error": {"message": m, "type": "invalid_request_file"}})]}),
                lambda qelvo, mock: qelvo.mistral("k", "mistral-large", mock.base_url)),
}


def drained(qelvo, parts):
    """Every text a stream showed: its parts, and the error it raised, if any."""
    shown = []
    try:
        for part in parts:
            shown.append(part)
    except qelvo.QelvoError as exc:
        shown += [str(exc), exc.response_body or "", exc.error_value]
    return shown


@pytest.mark.parametrize("provider", STREAM_ERRORS)
def test_an_error_event_quoting_the_url_shows_no_credential_in_the_stream(request, provider):
    import qelvo
    name, script_error, make = STREAM_ERRORS[provider]
    mock = request.getfixturevalue(name)
    mock.reset()
    secret = "Zq" + provider + "Wq"
    url = f"https://alice:{secret}@files.example.com/r.png?a=1;token={secret}"
    prompt = json.dumps([{"role": "user", "content": [
        {"type": "text", "text": "Look"},
        {"type": "file_url", "url": url, "media_type": "image/png"}]}])
    script_error(mock, f"could not download the file at {url}")
    parts = drained(qelvo, make(qelvo, mock).stream_text(prompt))
    errors = [json.loads(p)["Error"] for p in parts if p.startswith('{"Error"')]
    assert len(errors) == 1, parts
    assert "could not download the file at https://***@files.example.com/r.png" in json.dumps(
        errors[0])
    shown = parts + drained(qelvo, make(qelvo, mock).stream_text_as_openai(prompt))
    assert not any(secret in text for text in shown), shown


# The catalogue's fetch error quotes the source URL it was given.
CATALOGUE_FORMS = {
    "semicolon-query": "{base}/specs.json?a=1;token={s}",
    "pwd": "{base}/specs.json?user=u&pwd={s}",
    "schemeless-userinfo": "//alice:{s}@127.0.0.1:1/specs.json",
}


@pytest.mark.parametrize("form", CATALOGUE_FORMS)
def test_the_catalogue_fetch_error_shows_no_credential_of_its_url(openai_mock, form):
    import qelvo
    secret = "Zq" + form + "Wq"
    with pytest.raises(qelvo.QelvoError) as failed:
        qelvo.get_model_specs(CATALOGUE_FORMS[form].format(base=openai_mock.url, s=secret))
    assert "get_model_specs" in str(failed.value)
    assert secret not in str(failed.value) and secret not in failed.value.error_value


if __name__ == "__main__":
    CHILDREN = {
        "refusals": refusal_child,
        "server": lambda urls: server_child(urls, BODY_KINDS, MEDIA.items()),
        # How a URL is written does not depend on what the file holds: one media type serves.
        "written": lambda urls: server_child(urls, WRITTEN_KINDS, list(MEDIA.items())[:1]),
        # A name is judged alike however the URL is written: the JSON forms and the encoded
        # one, which is read decoded, serve.
        "names": lambda urls: server_child(urls, ["json", "escaped-json", "percent-encoded"],
                                           list(MEDIA.items())[:1], NAME_FORMS),
        "bearer": lambda urls: server_child(urls, BODY_KINDS, list(MEDIA.items())[:1],
                                            BEARER_FORMS, "could not authorize {}"),
        "cut": cut_child,
    }
    CHILDREN[sys.argv[1]](json.loads(sys.argv[2]))
