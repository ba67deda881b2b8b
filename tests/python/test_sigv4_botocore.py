"""Our AWS Signature Version 4 signer against botocore's SigV4Auth.

For each request of the table both sign the same method, URL, body, headers, credentials and
frozen time; the Authorization, X-Amz-Date, X-Amz-Content-Sha256 and X-Amz-Security-Token values
must be equal, and so must the canonical requests (compared first, so that a failure shows where
the two differ). tests/cpp/tools/sigv4_sign.cpp prints our side.
"""

import datetime
import hashlib
import json
import subprocess
from urllib.parse import quote

import pytest

botocore_auth = pytest.importorskip("botocore.auth")
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

from surface import cpp_tool  # noqa: E402

SIGNER_OWNED = {"host", "x-amz-date", "x-amz-content-sha256", "x-amz-security-token"}
KEY_ID, SECRET = "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
BEDROCK = "https://bedrock-runtime.us-east-1.amazonaws.com"
NOON = datetime.datetime(2026, 3, 14, 12, 36, 0, tzinfo=datetime.timezone.utc)
BEFORE_MIDNIGHT = datetime.datetime(2025, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc)


def _tool():
    return cpp_tool("sigv4_sign")


def _query(params):
    return "&".join(f"{quote(k, safe='-_.~')}={quote(v, safe='-_.~')}" for k, v in params)


# id, method, url, query params handed to botocore as params (our URL carries them encoded),
# body, caller headers, session token, service, time
CASES = [
    ("converse-model-id-colon", "POST",
     BEDROCK + "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse", None,
     b'{"messages":[{"role":"user","content":[{"text":"Hi"}]}]}', [], None, "bedrock", NOON),
    ("arn-model-id-slash", "POST",
     BEDROCK + "/model/" + quote("arn:aws:bedrock:us-east-1:123456789012:inference-profile/"
                                 "us.anthropic.claude-3-5-sonnet-20241022-v2:0", safe="")
     + "/converse-stream", None, b'{"messages":[]}', [], None, "bedrock", NOON),
    ("empty-body-reserved-and-non-ascii-query", "GET", "https://example.amazonaws.com/list",
     [("b", "x y"), ("a", "1/2+3"), ("a", "0"), ("c", "\u00e9\u20ac"), ("d", "*'()!@:,;="),
      ("e", ""), ("~k-._", "v")], b"", [], None, "service", NOON),
    ("raw-query-in-url", "GET", "https://example.amazonaws.com/?b=2&a=%2F&a=1", None, b"", [],
     None, "service", NOON),
    ("session-token-unsorted-repeated-headers", "POST",
     "https://aws-external-anthropic.eu-west-1.api.aws/v1/messages", None, b'{"x":1}',
     [("X-Custom", "b"), ("Content-Type", "  application/json  "), ("x-custom", "a"),
      ("X-Amz-Date", "20000101T000000Z"), ("Host", "evil.example"), ("Zeta", " a   b "),
      ("anthropic-version", "2023-06-01")],
     "FQoGZXIvYXdzEJr//////////wEaDOTEXAMPLETOKEN+/=", "aws-external-anthropic", NOON),
    ("explicit-default-port", "POST", "https://example.amazonaws.com:443/", None, b"x", [],
     None, "bedrock", NOON),
    ("explicit-other-port-encoded-path", "POST",
     "https://example.amazonaws.com:8443/p%20q/%C3%BC/%25/a~b", None, b"", [], None, "bedrock",
     NOON),
    ("dot-segments", "GET", "http://127.0.0.1:9000/a/./b/../c", None, b"", [], None, "bedrock",
     NOON),
    ("lower-case-method-before-midnight", "post", BEDROCK + "/model/m/converse", None,
     "caf\u00e9".encode(), [], "tok", "bedrock", BEFORE_MIDNIGHT),
]


def _ours(cases):
    lines = []
    for _, method, url, params, body, headers, token, service, when in cases:
        full = url + ("?" + _query(params) if params else "")
        request = {"access_key_id": KEY_ID, "secret_access_key": SECRET, "region": _region(url),
                   "service": service, "method": method, "url": full, "body_hex": body.hex(),
                   "headers": headers, "time": int(when.timestamp())}
        if token is not None:
            request["session_token"] = token
        lines.append(json.dumps(request))
    out = subprocess.run([str(_tool())], input="\n".join(lines) + "\n", capture_output=True,
                         text=True, check=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def _region(url):
    return "eu-west-1" if "eu-west-1" in url else "us-east-1"


def _botocore(case, monkeypatch):
    _, method, url, params, body, headers, token, service, when = case
    request = AWSRequest(method=method, url=url, data=body, params=params or {})
    for name, value in headers:
        if name.lower() not in SIGNER_OWNED:
            request.headers[name] = value  # appends: repeated names stay repeated
    request.headers["X-Amz-Content-Sha256"] = hashlib.sha256(body).hexdigest()
    auth = botocore_auth.SigV4Auth(Credentials(KEY_ID, SECRET, token), service, _region(url))
    seen = {}
    original = auth.canonical_request

    def capture(req):
        seen["canonical_request"] = original(req)
        return seen["canonical_request"]

    monkeypatch.setattr(auth, "canonical_request", capture)
    monkeypatch.setattr(botocore_auth, "get_current_datetime", lambda: when.replace(tzinfo=None))
    auth.add_auth(request)
    return request, seen["canonical_request"]


def test_signer_matches_botocore(monkeypatch):
    ours_all = _ours(CASES)
    assert len(ours_all) == len(CASES)
    for case, ours in zip(CASES, ours_all):
        request, canonical = _botocore(case, monkeypatch)
        headers = dict(ours["headers"])
        assert ours["canonical_request"] == canonical, case[0]
        assert headers["Authorization"] == request.headers["Authorization"], case[0]
        assert headers["x-amz-date"] == request.headers["X-Amz-Date"], case[0]
        assert headers["x-amz-content-sha256"] == request.headers["X-Amz-Content-Sha256"], case[0]
        assert headers.get("x-amz-security-token") == request.headers.get("X-Amz-Security-Token")
        assert ours["headers"][-1][0] == "Authorization"


def test_repeated_and_owned_headers_on_the_wire():
    (ours,) = _ours([CASES[4]])
    names = [name for name, _ in ours["headers"]]
    assert names == ["anthropic-version", "content-type", "host", "x-amz-content-sha256",
                     "x-amz-date", "x-amz-security-token", "x-custom", "x-custom", "zeta",
                     "Authorization"]
    values = dict(ours["headers"][:-1])
    assert values["host"] == "aws-external-anthropic.eu-west-1.api.aws"
    assert values["x-amz-date"] == "20260314T123600Z"
    assert [v for n, v in ours["headers"] if n == "x-custom"] == ["b", "a"]
    assert values["zeta"] == "a   b"  # trimmed on the wire, collapsed only in the canonical form
