"""Our JSON parser against Python's json on a corpus of valid and invalid documents.

Both must accept and refuse the same documents, and what we accept must come back as the same
value (key order included). Python differs on purpose in three places, which we refuse: lone
surrogates in \\u escapes, nesting of 128 levels or more, and numbers beyond the double range
(Python reads 1e400 as inf). The tool tests/cpp/tools/json_roundtrip.cpp prints our verdicts.
"""

import json
import math
import random
import subprocess

from surface import cpp_tool


def _tool():
    return cpp_tool("json_roundtrip")


def _ours(docs):
    stream = b"".join(b"%d\n" % len(d) + d for d in docs)
    out = subprocess.run([str(_tool())], input=stream, capture_output=True, check=True).stdout
    lines = out.decode("utf-8").split("\n")
    assert lines[-1] == ""
    lines = lines[:-1]
    assert len(lines) == len(docs)
    return lines


def _refuse_constant(name):
    raise ValueError(f"not JSON: {name}")


def _python(doc):
    try:
        return True, json.loads(doc.decode("utf-8"), parse_constant=_refuse_constant)
    except (ValueError, RecursionError) as e:  # JSONDecodeError, UnicodeDecodeError, int limits
        return False, e


I64_MIN, U64_MAX = -(2**63), 2**64 - 1


def _canon(v):
    """A comparable form that keeps key order and tells integers from floats."""
    if isinstance(v, dict):
        return ("map", tuple((k, _canon(x)) for k, x in v.items()))
    if isinstance(v, list):
        return ("seq", tuple(_canon(x) for x in v))
    if isinstance(v, bool) or v is None or isinstance(v, str):
        return ("scalar", v)
    if isinstance(v, int):
        if I64_MIN <= v <= U64_MAX:
            return ("int", v)
        return ("float", float(v))  # we hold integers beyond 64 bits as doubles
    if v == 0:
        return ("zero",)  # "-0" is the double -0.0 for us, the integer 0 for Python
    return ("float", v)


def _canon_zero(c):
    if c == ("int", 0) or c == ("float", 0.0):
        return ("zero",)
    if c[0] in ("map", "seq"):
        if c[0] == "map":
            return ("map", tuple((k, _canon_zero(x)) for k, x in c[1]))
        return ("seq", tuple(_canon_zero(x) for x in c[1]))
    return c


def _walk(v):
    yield v
    if isinstance(v, dict):
        for k, x in v.items():
            yield k
            yield from _walk(x)
    elif isinstance(v, list):
        for x in v:
            yield from _walk(x)


def _depth(v):
    if isinstance(v, dict):
        return 1 + max((_depth(x) for x in v.values()), default=0)
    if isinstance(v, list):
        return 1 + max((_depth(x) for x in v), default=0)
    return 0


def _fits_double(n):
    try:
        float(n)
        return True
    except OverflowError:
        return False


def _deliberate_refusal(value):
    """Why we refuse a document that Python accepts, or None."""
    for x in _walk(value):
        if isinstance(x, str):
            try:
                x.encode("utf-8")
            except UnicodeEncodeError:
                return "surrogate"
        elif isinstance(x, float) and math.isinf(x):
            return "range"
        elif isinstance(x, int) and not isinstance(x, bool) and not _fits_double(x):
            return "range"
    if _depth(value) >= 128:
        return "depth"
    return None


REFUSAL_TEXTS = {
    "surrogate": ("lone leading surrogate in hex escape", "lone trailing surrogate in hex escape",
                  "unexpected end of hex escape"),
    "range": ("number out of range",),
    "depth": ("recursion limit exceeded",),
}

CHAT_REPLY = json.dumps(
    {
        "id": "chatcmpl-9x",
        "object": "chat.completion",
        "created": 1733000000,
        "model": "gpt-4o-mini-2024-07-18",
        "choices": [
            {
                "index": 0,
                "message": {
                    "role": "assistant",
                    "content": "Hello! \u00bfQu\u00e9 tal? \u4f60\u597d \U0001f600\n\t\"quoted\" \\ /",
                    "tool_calls": [
                        {
                            "id": "call_1",
                            "type": "function",
                            "function": {"name": "get_weather", "arguments": '{"city":"Paris"}'},
                        }
                    ],
                },
                "logprobs": None,
                "finish_reason": "stop",
            }
        ],
        "usage": {"prompt_tokens": 12, "completion_tokens": 30, "total_tokens": 42},
        "system_fingerprint": "fp_0ba0d124f1",
    },
    ensure_ascii=False,
)

STREAM_CHUNK = (
    '{"id":"chatcmpl-9x","object":"chat.completion.chunk","created":1733000000,'
    '"model":"gpt-4o-mini","choices":[{"index":0,"delta":{"content":" world"},'
    '"logprobs":null,"finish_reason":null}]}'
)

VALID = [
    CHAT_REPLY,
    STREAM_CHUNK,
    json.dumps(json.loads(CHAT_REPLY), indent=2, ensure_ascii=True),
    "0", "-0", "-0.0", "1.5", "-1.5e-300", "1E+2", "1e-400", "5e-324", "2.2250738585072014e-308",
    "1.7976931348623157e308", "123456789012345678901234567890", "-123456789012345678901234567890",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "18446744073709551615", "18446744073709551616", "0.1", "100", "1e16", "1e21", "1.5e-7",
    "3.141592653589793", "[0.30000000000000004, 1e22, 1.0, 12.0]",
    '""', '"\\u0000\\u001f\\u007f\\u0080\\u00ff\\uffff"', '"\\ud83d\\ude00 \\uD834\\uDD1E"',
    '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"caf\u00e9 \u4e2d\u6587 \U0001f600 \u2028\u2029"',
    "true", "false", "null", " \t\r\n [ ] \n", "{}", "[[], {}, [[]], {\"\": {}}]",
    '{"a":1,"b":2,"a":3}', '{"a":{"x":1},"a":{"y":2}}',
    "[" * 127 + "]" * 127,
    '{"k":' * 127 + "1" + "}" * 127,
    json.dumps({f"key{i}": [i, str(i), {"n": i / 7}] for i in range(3000)}),
    json.dumps({f"k{i % 500}": i for i in range(2000)}).replace('"k', '"k'),
    "{" + ",".join(f'"d{i % 40}":{i}' for i in range(400)) + "}",
    json.dumps(["x" * 10000, "\u00e9" * 5000, "\\" * 300]),
]

INVALID = [
    "", " ", "nul", "nulll", "True", "NaN", "Infinity", "-Infinity", "[NaN]", "01", "-01", "1.",
    ".5", "+1", "1e", "1e+", "0x10", "1_000", "--1", "[1,]", "[,1]", "[1 2]", "{,}",
    '{"a":1,}', '{"a" 1}', '{"a":}', "{1:2}", "{'a':1}", '{"a":1 "b":2}', '[1]x', "[1] [2]",
    '"abc', '"a\tb"', '"a\nb"', '"\\x"', '"\\u12"', '"\\u12g4"', '"\\', "[",
    "{", "]", "}", "\ufeff{}", "[1e400]", "1e400", "-1e400", "1" * 400,
    '"\\ud800"', '"\\udc00"', '"\\ud800\\u0041"', '"\\ud800x"', '"\\ud800\\n"',
    "[" * 128 + "]" * 128, '{"k":' * 128 + "1" + "}" * 128, "[" * 5000,
    "\f1", "\v1", "1\u00a0", "[1,\u3000 2]",
]

INVALID_BYTES = [
    b'"\xff"', b'"\xc0\xaf"', b'"\xed\xa0\x80"', b'"\xf4\x90\x80\x80"', b'"\xe2\x82"',
    b'"\x80"', b"\xff", b'["a", "\xe9"]', b'{"\xfe":1}', b'"\xf8\x88\x80\x80\x80"',
]


def _mutations(seed, count):
    rng = random.Random(seed)
    bases = [d.encode("utf-8") for d in VALID[:12]] + [STREAM_CHUNK.encode()]
    alphabet = b'{}[]:,"\\-+.0123456789eEtrufalsn \t\n\x00\x1f\x7f\xc3\xa9\xff\xed\xa0'
    out = []
    for _ in range(count):
        doc = bytearray(rng.choice(bases))
        for _ in range(rng.randint(1, 3)):
            if not doc:
                break
            pos = rng.randrange(len(doc))
            op = rng.randrange(3)
            if op == 0:
                del doc[pos]
            elif op == 1:
                doc[pos] = rng.choice(alphabet)
            else:
                doc.insert(pos, rng.choice(alphabet))
        out.append(bytes(doc))
    return out


def test_parser_agrees_with_python():
    docs = [d.encode("utf-8") for d in VALID + INVALID] + INVALID_BYTES + _mutations(7, 3000)
    for d in VALID:
        ok, _ = _python(d.encode("utf-8"))
        assert ok, d[:80]
    ours = _ours(docs)
    accepted = 0
    for doc, line in zip(docs, ours):
        ok, value = _python(doc)
        refusal = _deliberate_refusal(value) if ok else None
        if refusal:
            assert line.startswith("err "), (doc[:120], line[:120])
            assert line[4:].startswith(REFUSAL_TEXTS[refusal]), (doc[:120], line[:120])
            continue
        if not ok:
            assert line.startswith("err "), (doc[:120], line[:120], value)
            continue
        assert line.startswith("ok "), (doc[:120], line[:120])
        accepted += 1
        written = line[3:]
        ours_value = json.loads(written)
        assert _canon_zero(_canon(ours_value)) == _canon_zero(_canon(value)), (doc[:120], written[:120])
        # Without floats or out-of-range integers our writing is Python's compact writing.
        plain = all(
            not isinstance(x, float)
            and not (isinstance(x, int) and not isinstance(x, bool) and not I64_MIN <= x <= U64_MAX)
            for x in _walk(value)
        )
        if plain and b"-0" not in doc:
            assert written == json.dumps(value, ensure_ascii=False, separators=(",", ":")), doc[:120]
    assert accepted > len(VALID) - 1  # the mutated corpus adds accepted documents too


def test_deliberate_refusals_are_the_only_differences():
    docs = [b'"\\ud800"', b'"\\udc00"', b"[1e400]", b"[" * 200 + b"]" * 200]
    for doc, line in zip(docs, _ours(docs)):
        ok, value = _python(doc)
        assert ok and _deliberate_refusal(value), doc
        assert line.startswith("err "), line
