"""The lock check: src/ as it is passes; a tree of one file holding one lock fails for a
process-wide lock in any form but the guarded one, with the way to declare it, and passes the
forms that are sound."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_locks.py"
ADDED = "core/json/added.cpp"  # where each case's code goes


def run_check(src: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT), "--src", str(src)],
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def src(tmp_path):
    (tmp_path / "src" / ADDED).parent.mkdir(parents=True)
    return tmp_path / "src"


def add(src: pathlib.Path, code: str) -> None:
    (src / ADDED).write_text("#include <mutex>\n\nnamespace qelvo {\n" + code + "\n}\n")


def line_of(code: str, text: str) -> int:
    """The line of `text` in ADDED once `code` is written there."""
    return 3 + next(i for i, line in enumerate(code.splitlines(), 1) if text in line)


def test_tree_as_it_is_passes():
    result = run_check(ROOT / "src")
    assert result.returncode == 0, result.stderr


PROCESS_WIDE = "process-wide lock `{name}` is not guarded across fork(): declare it as a " \
               "namespace-scope core::ProcessWideMutex"
STATIC = "function-local static, made by the first thread that passes it"


@pytest.mark.parametrize("code, at, expected", [
    # process-wide locks of every kind and scope
    ("std::mutex g_table_mutex;", "g_table", PROCESS_WIDE.format(name="g_table_mutex")),
    ("namespace {\nstd::shared_mutex g_rw;\n}", "g_rw", PROCESS_WIDE.format(name="g_rw")),
    ("extern std::recursive_mutex g_re;", "g_re", PROCESS_WIDE.format(name="g_re")),
    ("std::condition_variable g_wake;", "g_wake", PROCESS_WIDE.format(name="g_wake")),
    ("pthread_mutex_t g_raw = PTHREAD_MUTEX_INITIALIZER;", "g_raw",
     PROCESS_WIDE.format(name="g_raw")),
    ("int& count() {\n  static std::mutex mutex;\n  return n;\n}", "static",
     PROCESS_WIDE.format(name="mutex")),
    ("struct Table {\n  static inline std::mutex mutex;\n};", "static",
     PROCESS_WIDE.format(name="mutex")),
    ("void f() {\n  auto g = [] {\n    static std::timed_mutex m;\n  };\n}", "static",
     PROCESS_WIDE.format(name="m")),
    # a once is a lock too
    ("void set_up() {\n  call_once(flag, [] {});\n}", "call_once",
     "a once flag is a lock that no fork handler takes"),
    # a member without its mark
    ("struct Pool {\n  std::mutex mutex;\n};", "std::mutex",
     "lock `mutex` of a class: say on its line `// per-object lock: <why>`"),
    ("class Pool {\n  mutable std::shared_mutex mutex_;  // held briefly\n};", "std::shared",
     "lock `mutex_` of a class"),
    # an object holding a marked lock, kept process-wide
    ("struct Pool {\n  std::mutex mutex;  // per-object lock: one call's\n};\nPool g_pool;",
     "g_pool", "a process-wide `Pool`, whose per-object lock nothing guards across fork()"),
    ("struct Pool {\n  std::mutex mutex;  // per-object lock: one call's\n};\n"
     "Pool& pool() {\n  static Pool made;\n  return made;\n}\nPool& g_at_load = pool();",
     "static", "a process-wide `Pool`"),
    # first-use statics
    ("const std::string& name() {\n  static const std::string text = make();\n  return text;\n}",
     "static", STATIC),
    ("int* seed() {\n  static int* s = nullptr;\n  return s;\n}", "static", STATIC),
    ("int& count() {\n  static int n{0};\n  return n;\n}\nint g_other = other();", "static",
     STATIC + " under a guard that a forked child may wait on for ever: make it constexpr, "
     "declare it at namespace scope, or make it while the library loads (a namespace-scope "
     "initialiser in this file that calls `count()`)"),
    # a lock under another name or inside another type
    ("using Lock = std::mutex;\nLock g_table;", "g_table", PROCESS_WIDE.format(name="g_table")),
    ("typedef std::shared_mutex Rw;\nnamespace {\nRw g_rw{};\n}", "g_rw",
     PROCESS_WIDE.format(name="g_rw")),
    ("using Lock = std::mutex;\nusing Again = Lock;\nint& count() {\n  static Again m;\n"
     "  return n;\n}", "static Again", PROCESS_WIDE.format(name="m")),
    ("std::unique_ptr<std::mutex> g_owned = std::make_unique<std::mutex>();", "g_owned",
     PROCESS_WIDE.format(name="g_owned")),
    ("auto g_made = std::make_shared<std::recursive_mutex>();", "g_made",
     PROCESS_WIDE.format(name="g_made")),
    ("std::mutex* const g_raw = new std::mutex;", "g_raw", PROCESS_WIDE.format(name="g_raw")),
    ("std::optional<std::mutex> g_maybe;", "g_maybe", PROCESS_WIDE.format(name="g_maybe")),
    ("struct Holder {\n  std::mutex m;  // per-object lock: one call's\n};\n"
     "std::optional<Holder> g_holder;", "g_holder", "a process-wide `Holder`, whose per-object lock"),
    ("struct Holder {\n  std::mutex m;  // per-object lock: one call's\n};\n"
     "std::map<int, Holder> g_by_id;", "g_by_id", "a process-wide `Holder`"),
    ("struct Holder {\n  std::mutex m;  // per-object lock: one call's\n};\n"
     "std::shared_ptr<Holder> g_shared;", "g_shared", "a process-wide `Holder`"),
    # a class that holds a lock-holding member (or base), at any depth, kept process-wide
    ("struct Holder {\n  std::mutex m;  // per-object lock: one call's\n};\n"
     "struct Outer {\n  std::vector<Holder> held;\n};\nstruct Outermost : Outer {};\n"
     "Outermost g_outer;", "g_outer", "a process-wide `Outermost`"),
    ("struct Holder {\n  std::mutex m;  // per-object lock: one call's\n};\n"
     "struct Outer {\n  int n;\n  Holder h{};\n};\nOuter& outer() {\n  static Outer o;\n"
     "  return o;\n}\nOuter& g_at_load = outer();", "static", "a process-wide `Outer`"),
    # a member lock under an alias still needs its mark
    ("using Lock = std::mutex;\nstruct Pool {\n  Lock m;\n};", "Lock m",
     "lock `m` of a class: say on its line `// per-object lock: <why>`"),
    # a lock declared by a macro
    ("#define QELVO_LOCK(name) std::mutex name\nQELVO_LOCK(g_hidden);", "#define",
     "macro `QELVO_LOCK` names `std::mutex`: what a macro declares escapes the lock check"),
    ("struct Holder {\n  std::mutex m;  // per-object lock: one call's\n};\n"
     "#define QELVO_HOLD(name) \\\n  Holder name\nQELVO_HOLD(g_hidden);", "#define",
     "macro `QELVO_HOLD` names `Holder`"),
    # first-use statics of a function the load does not run
    ("int& count() {\n  static int n{0};\n  return n;\n}\n"
     "const auto g_later = [] { return count(); };", "static", STATIC),
    ("int& count() {\n  static int n{0};\n  return n;\n}\n"
     "const std::size_t g_size = sizeof(count());", "static", STATIC),
    ("int& count() {\n  static int n{0};\n  return n;\n}\n"
     "using Counted = decltype(count());\nconst int g_other = registry.count();", "static", STATIC),
    ("int& count() {\n  auto later = [] {\n    static int n{0};\n    return n;\n  };\n"
     "  return later();\n}\nconst int g_n = count();", "static",
     "function-local static in a lambda that is not called where it is written"),
])
def test_a_lock_that_escapes_the_guard_fails(src, code, at, expected):
    add(src, code)
    result = run_check(src)
    assert result.returncode == 1, result.stderr
    assert f"{ADDED}:{line_of(code, at)}: {expected}" in result.stderr, result.stderr
    assert "how each lock is declared: core/runtime/fork_guard.hpp" in result.stderr


@pytest.mark.parametrize("code", [
    # the guarded forms
    "core::ProcessWideMutex g_table_mutex{core::ForkRank::Logging};",
    "struct Pool {\n  std::mutex mutex;  // per-object lock: one call's\n};",
    "struct Store {\n  mutable std::mutex mutex_;  // per-object lock: guarded with the store\n"
    "  std::condition_variable ready_;\n};",
    # a lock of one call, and locks only named
    "void f() {\n  std::mutex m;\n  std::lock_guard<std::mutex> lock(m);\n}",
    "void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv);",
    "struct Parked {\n  std::mutex* mutex;\n  static std::mutex& shared();\n};",
    # locks in comments and texts
    "// std::mutex g_in_comment;\nconst char* kText = \"std::mutex g_in_text;\";\n"
    "const char* kRaw = R\"x(static std::mutex m; std::call_once(f);)x\";",
    # statics that take no guard, or are made while the library loads
    "int f() {\n  static constexpr int kLimit = 4;\n  thread_local static int n = 0;\n"
    "  return kLimit + n;\n}",
    "int& count() {\n  static int* n = new int(0);\n  return *n;\n}\n"
    "[[maybe_unused]] const bool g_count_at_load = [] {\n  count();\n  return true;\n}();",
    "struct Pool {\n  std::mutex mutex;  // per-object lock: one call's\n};\n"
    "std::atomic<Pool*> g_pool{nullptr};",
    # what only points at or names a lock, or guards one
    "using Lock = std::mutex;\nLock* g_pointed = nullptr;\nstd::function<void(Lock&)> g_cb;\n"
    "Lock (*g_make)(std::vector<Lock>) = nullptr;\n"
    "void f() {\n  Lock m;\n  std::lock_guard<Lock> held(m);\n}",
    "struct Pool {\n  std::mutex mutex;  // per-object lock: one call's\n};\n"
    "struct Outer {\n  std::shared_ptr<Pool> pool;\n};\nOuter* const g_outer = new Outer;\n"
    "std::weak_ptr<Pool> g_seen;\nusing Make = Pool (*)();\nMake g_make = nullptr;",
    # a State of one file says nothing of another file's State
    "struct State {\n  int n;\n};\nstd::optional<State> g_state;",
    "#define QELVO_GUARDED(m) std::lock_guard<std::mutex> held(m)",
    # statics of a function the load runs, through a lambda it calls at once
    "int& count() {\n  static int n{0};\n  auto now = [] {\n    static int k{0};\n"
    "    return k;\n  }();\n  return n;\n}\n"
    "const bool g_at_load = [] {\n  return ::count() > 0;\n}();",
])
def test_a_sound_lock_passes(src, code):
    add(src, code)
    if "struct State" in code:  # another file's State holds a lock
        (src / "core" / "other.cpp").write_text(
            "namespace qelvo {\nstruct State {\n  std::mutex m;  // per-object lock: a call's\n"
            "};\n}\n")
    result = run_check(src)
    assert result.returncode == 0, result.stderr


def test_a_file_it_cannot_read_fails(src):
    add(src, "void f() {\n")
    result = run_check(src)
    assert result.returncode == 1
    assert f"{ADDED}: its braces do not balance; the lock check cannot read it" in result.stderr
