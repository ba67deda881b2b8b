#!/usr/bin/env python3
"""Overhead of the wrapper models over the bare child model: calls per second of generate_text
through the bare model, a router over it, its trace() and trace_audited() layers, and a mixture of
agents with one reference (which makes two calls per call, so its figure is per wrapper call), on
one thread and on several, for one or more builds side by side in one run.

    .venv/bin/python bench/wrappers_overhead.py [--module NAME=PATH ...] [--threads 1,8]
        [--seconds S] [--rounds N]

PATH is a module file (qelvo.abi3.so) or a CMake tree holding one (default: after=build/release),
for example `--module before=/work/baseline/release --module after=build/release`. The server is
the call-path benchmark's epoll server (see bench/side_by_side.py). In each measuring process the
variants take turns; each ratio is to the bare model in the same process, and each figure the
median of its rounds. A report, not a test.
"""

import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import side_by_side  # noqa: E402

PROMPT = json.dumps([{"role": "user", "content": "hi " * 400}])
VARIANTS = ["bare", "router", "trace", "trace_audited", "moa (1 ref)"]


def measure(base_url, threads, seconds):
    import qelvo

    bare = qelvo.openai("sk-bench", "gpt-4.1", base_url=base_url)
    models = {
        "bare": bare,
        "router": qelvo.router([bare]),
        "trace": bare.trace(),
        "trace_audited": bare.trace_audited(),
        "moa (1 ref)": qelvo.moa([bare], bare),
    }
    for model in models.values():
        for _ in range(50):
            model.generate_text(PROMPT)
        model.trace_clear()

    def rate_of(name):
        model = models[name]
        rate = side_by_side.threaded_rate(lambda: model.generate_text(PROMPT), threads, seconds)
        model.trace_clear()  # keep the store small and alike across set-ups
        return rate

    return side_by_side.in_turns(VARIANTS, rate_of)


if __name__ == "__main__":
    side_by_side.run(pathlib.Path(__file__).resolve(), VARIANTS, measure, __doc__)
