"""Ctrl-C and the total timeout end a call in every phase of its life.

Each case starts a call that would go on for seconds in one phase (waiting for the request's
head, between the chunks of a stream, in a retry back-off, between the polls of a long-running
operation), fires the interruption at a random point of it, and checks that the call ends soon
after, many times over. A lost cancellation shows as a call that does not end: the watchdog then
fails the test instead of letting it hang.
"""

import json
import os
import pathlib
import random
import signal
import sys
import threading
import time

import pytest

import qelvo

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "mocks"))
from google_mock import GoogleMock  # noqa: E402
from openai_slow_server import SlowServer  # noqa: E402
from scripted_server import mock_fixture  # noqa: E402

# Rounds per case; QELVO_ABORT_ROUNDS raises it for a long hunt.
ROUNDS = int(os.environ.get("QELVO_ABORT_ROUNDS", "12"))
# How long after the interruption a call may take to end, generous for a loaded machine; a lost
# abort never ends at all.
GRACE_S = 10.0

VEO = "veo-3.0-generate-001"
OPERATION = f"models/{VEO}/operations/op-1"


slow = mock_fixture(SlowServer, name="slow")


@pytest.fixture(scope="module")
def google():
    with GoogleMock() as m:
        m.script(f"/v1beta/models/{VEO}:predictLongRunning", {"json": {"name": OPERATION}})
        m.script(f"/v1beta/{OPERATION}", {"json": {"name": OPERATION, "done": False}})
        yield m


def chat(slow, directives):
    return qelvo.openai("sk-test", "m;" + directives, slow.base_url)


# What each phase runs: a function of (servers, options JSON) that makes the call and, for a
# stream, reads it to its end.
def with_options(opts, extra):
    if not extra:
        return opts
    return json.dumps({**(json.loads(opts) if opts else {}), **extra})


def generate(directives, **extra):
    return lambda s, opts: chat(s["slow"], directives).generate_text('"hi"', with_options(opts, extra))


def stream(directives):
    return lambda s, opts: list(chat(s["slow"], directives).stream_text('"hi"', opts))


def video(s, opts):
    model = qelvo.google_video("g-key", VEO, s["google"].url + "/v1beta")
    options = json.loads(opts) if opts else {}
    return model.generate(json.dumps({"n": 1, "provider_options": {}, **options}))


PHASES = {
    # the request is out, its answer is late
    "before the head": generate("delay=30000"),
    # the server never answers
    "no answer": generate("hang"),
    # every attempt gets 429 with a retry hint of 1.5 s (the wait is drawn below it), and the
    # retries do not run out
    "retry back-off": generate("error=429", max_retries=1000),
    # a stream that waits for its head
    "stream head": stream("delay=30000"),
    # a stream between its chunks
    "between chunks": stream("chunks=1000;chunk_delay=40"),
    # a stream that stops sending after two chunks
    "stalled stream": stream("hang_after=2"),
    # a long-running operation between its polls and during them
    "between polls": video,
}


def run_and_time(servers, run, opts, fire_after_s):
    """Runs `run`, firing SIGINT after `fire_after_s` when it is not None; returns (outcome,
    seconds from the start), failing the test when the call outlives the grace."""
    outcome = {}
    main = threading.main_thread().ident
    timer = None
    if fire_after_s is not None:
        timer = threading.Timer(fire_after_s, signal.pthread_kill, (main, signal.SIGINT))
    # The watchdog interrupts again (and again) so that a lost abort fails here instead of
    # hanging: a call that ends only on the second interruption has lost the first.
    ended = threading.Event()
    lost = []

    def watchdog():
        limit = (fire_after_s or 0) + GRACE_S
        if not ended.wait(limit):
            lost.append(True)
            while not ended.wait(1.0):
                signal.pthread_kill(main, signal.SIGINT)

    guard = threading.Thread(target=watchdog, daemon=True)
    started = time.monotonic()
    guard.start()
    if timer:
        timer.start()
    try:
        outcome["value"] = run(servers, opts)
    except KeyboardInterrupt:
        outcome["interrupted"] = True
    except qelvo.QelvoError as e:
        outcome["error"] = e
    finally:
        elapsed = time.monotonic() - started
        ended.set()
        if timer:
            timer.cancel()
        guard.join()
    assert not lost, f"the call did not end within {GRACE_S} s of its interruption"
    return outcome, elapsed


@pytest.fixture
def servers(slow, google):
    return {"slow": slow, "google": google}


@pytest.mark.parametrize("phase", list(PHASES))
def test_ctrl_c_ends_the_call_in_every_phase(servers, phase):
    run = PHASES[phase]
    rng = random.Random(phase)
    for _ in range(ROUNDS):
        fire = rng.uniform(0.0, 0.4)
        outcome, _ = run_and_time(servers, run, None, fire)
        assert outcome.get("interrupted"), outcome
    # The model's connections and loop still serve the next call.
    assert json.loads(chat(servers["slow"], "").generate_text('"hi"'))["text"] == "Hello from the mock."


@pytest.mark.parametrize("phase", list(PHASES))
def test_a_total_timeout_ends_the_call_in_every_phase(servers, phase):
    run = PHASES[phase]
    rng = random.Random(phase)
    for _ in range(max(1, ROUNDS // 2)):
        total_ms = rng.randint(1, 400)
        opts = json.dumps({"timeout": {"total_ms": total_ms}})
        outcome, elapsed = run_and_time(servers, run, opts, None)
        assert timed_out(outcome), outcome
        assert elapsed >= total_ms / 1000 * 0.9


def timed_out(outcome):
    """A call ended by its total timeout: the timeout error, or for a stream whose head had come,
    an Error part of the timeout kind and a Finish for the error."""
    if isinstance(outcome.get("error"), qelvo.APITimeoutError):
        return True
    parts = [json.loads(p) for p in outcome.get("value") or []]
    errors = [p for p in parts if "Error" in p]
    return (len(errors) == 1 and list(errors[0]["Error"]["error"]) == ["Timeout"]
            and parts[-1]["Finish"]["finish_reason"]["unified"] == "error")
