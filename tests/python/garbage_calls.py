"""Calls every function of the module with malformed, huge, deeply nested and wrong-typed
arguments. Run as a subprocess by test_binding.py, so that a crash of the interpreter fails that
test instead of ending pytest.

    garbage_calls.py BASE_URL

Prints one line per case that did not end as it should ("BAD <case>: <what happened>") and
"DONE <n>" at the end. A case is fine when the call returns or raises an `Exception`; anything
that derives from BaseException alone (the module's internal-error class) means a native fault
reached the surface, which garbage must never cause.
"""

import sys

import qelvo
from surface import TEXT_METHODS


class StrSub(str):
    pass


class Index:
    def __index__(self):
        return 7


BAD_TEXTS = [
    None,
    42,
    3.5,
    True,
    b'"bytes"',
    bytearray(b"x"),
    ["list"],
    {"d": 1},
    object(),
    Index(),
    "\ud800",
    "\x00",
    '"\x00"',
    "",
    " \t\n",
    "x" * 5_000_000,
    '"' + "x" * 5_000_000 + '"',
    "[" * 200_000,
    "[" * 200_000 + "]" * 200_000,
    '{"a":' * 100_000,
    '"' + "\\u" * 1000 + '"',
    '"\\ud800"',
    '"\\udc00\\ud800"',
    "\ufeff\"hi\"",
    StrSub('"hi"'),
    StrSub("{"),
]

BAD_OPTIONS = [
    '{"max_output_tokens": 1e400}',
    '{"max_output_tokens": -1}',
    '{"max_output_tokens": 99999999999999999999999}',
    '{"seed": 18446744073709551616}',
    '{"temperature": NaN}',
    '{"temperature": "hot"}',
    '{"timeout": {"total_ms": -5}}',
    '{"max_retries": 4294967296}',
    '{"headers": {"x": 1}}',
    '{"headers": {"bad\\nname": "v"}}',
    '{"provider_options": []}',
    '{"tools": [{}]}',
    '{"response_format": {"Json": 5}}',
    '{"a": 1, "a": 2}',
    "[" * 1000 + "]" * 1000,
]

BAD_PROMPTS = [
    '[{"role": "wizard", "content": "x"}]',
    '[{"role": "user"}]',
    '[{"role": "user", "content": [{"type": "image", "image": 5}]}]',
    '[{"role": "user", "content": [{"type": "nope"}]}]',
    "[" + ",".join(['{"role": "user", "content": "x"}'] * 20_000) + "]",
    "123",
    "true",
    '{"prompt": null}',
]

cases = []


def case(name, fn):
    cases.append((name, fn))


def add_text_function_cases(label, fn):
    for i, value in enumerate(BAD_TEXTS):
        case(f"{label}[{i}]", lambda v=value: fn(v))


def model_calls(base_url):
    good = qelvo.openai("sk-test", "m", base_url)
    dead = qelvo.openai("sk-test", "m", "http://127.0.0.1:1/v1")
    methods = TEXT_METHODS
    quick = '{"max_retries": 0, "timeout": {"total_ms": 3000}}'
    for name in methods:
        method = getattr(good, name)

        def run(*args, method=method, **kwargs):
            out = method(*args, **kwargs)
            if isinstance(out, qelvo.StreamIterator):
                return list(out)
            return out

        for i, value in enumerate(BAD_TEXTS):
            case(f"{name}(prompt={i})", lambda v=value, run=run: run(v))
            case(f"{name}(opts={i})", lambda v=value, run=run: run('"hi"', v))
        for i, opts in enumerate(BAD_OPTIONS):
            case(f"{name}(bad opts {i})", lambda o=opts, run=run: run('"hi"', o))
        for i, prompt in enumerate(BAD_PROMPTS):
            case(f"{name}(bad prompt {i})", lambda p=prompt, run=run: run(p, quick))
        case(f"{name}(no args)", lambda run=run: run())
        case(f"{name}(too many)", lambda run=run: run('"a"', None, None))
        case(f"{name}(kw junk)", lambda run=run: run(prompt_json='"a"', junk=1))
        case(f"{name}(kw twice)", lambda run=run: run('"a"', prompt_json='"a"'))
        case(f"{name}(kw surrogate)", lambda run=run: run('"a"', **{"\ud800": 1}))
        case(f"{name}(wrong self)", lambda name=name: getattr(qelvo.Model, name)(object(), '"a"'))
        dead_method = getattr(dead, name)
        case(
            f"{name}(unreachable)",
            lambda m=dead_method: (lambda out: list(out) if isinstance(out, qelvo.StreamIterator) else out)(
                m('"hi"', quick)
            ),
        )
    case("StreamIterator.__next__(wrong self)", lambda: qelvo.StreamIterator.__next__(object()))
    for base in ["not a url", "\x00", "http://[::1", "ftp://127.0.0.1/v1", "http://" + "a" * 100_000]:
        case(
            f"generate_text(base_url {base[:20]!r})",
            lambda b=base: qelvo.openai("sk-test", "m", b).generate_text('"hi"', quick),
        )


def constructor_cases():
    def positions(fn, arity, label):
        for slot in range(arity):
            for i, value in enumerate(BAD_TEXTS):
                args = ["x"] * arity
                args[slot] = value
                case(f"{label}(arg{slot}={i})", lambda a=tuple(args): fn(*a))
        case(f"{label}()", lambda: fn())
        case(f"{label}(too many)", lambda: fn(*(["x"] * (arity + 3))))

    if hasattr(qelvo, "openai"):
        positions(qelvo.openai, 3, "openai")
    if hasattr(qelvo, "azure"):
        positions(qelvo.azure, 5, "azure")


def main():
    base_url = sys.argv[1]
    add_text_function_cases("init_logging", qelvo.init_logging)
    add_text_function_cases("init_proxy", qelvo.init_proxy)
    case("init_proxy(kw)", lambda: qelvo.init_proxy(config=None, other=1))
    case("Model()", lambda: qelvo.Model())
    case("StreamIterator()", lambda: qelvo.StreamIterator())
    constructor_cases()
    if hasattr(qelvo, "openai"):
        model_calls(base_url)
    for name, fn in cases:
        try:
            fn()
        except Exception:
            pass
        except BaseException as e:  # noqa: B036 - exactly what must not escape
            print(f"BAD {name}: {type(e).__name__}: {str(e)[:200]}", flush=True)
    print(f"DONE {len(cases)}", flush=True)


if __name__ == "__main__":
    main()
