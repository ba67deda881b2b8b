#!/usr/bin/env python3
"""The process-wide locks of src/, checked.

A process forked while another thread holds a lock keeps that lock taken for ever, so every lock
that a forked child may take is guarded across fork() by core/runtime/fork_guard.hpp. This check
fails on any lock that could escape it:

  * A lock (a mutex of any kind, a once flag, a semaphore, latch, barrier or condition variable,
    and their pthread forms) declared at namespace scope, or `static` in a function or a class,
    is process-wide: declare it as a namespace-scope `core::ProcessWideMutex` or
    `core::ProcessWideSharedMutex` with its rank instead (or hold the object in a
    `core::GuardedSlot`), which guards it while the library loads.
  * `std::call_once` and `pthread_once` are locks no fork handler takes: make the object while the
    library loads instead.
  * A lock that is a member of a class belongs to one object, guarded with its object (a
    `core::ForkGuarded`) or never used by a forked child (one call's, one stream's, one loop's).
    Each says so on its line with a comment starting `// per-object lock`; condition variables,
    which wait on such a lock, need no comment. A namespace-scope or static object of a class
    that holds one is process-wide all the same, and refused. (An object of such a class made
    with `new` and kept process-wide is judged by that comment alone.)
  * A function-local static that is not `constexpr` or `thread_local` is made by the first thread
    that passes it, under a guard that a forked child would wait on for ever if that thread was
    the parent's (a destructor to register takes it too, whatever the initialiser). It is made
    while the library loads: its file holds a namespace-scope initialiser that calls the
    function it is in.
  * A file whose braces do not balance cannot be judged, and fails.

core/runtime/fork_guard.hpp and .cpp, which implement the guard, are not checked.

Usage: check_locks.py [--src DIR]   (default: the src/ next to this script's folder)
Exits 1 and lists every lock that escapes, each with its file and line and how to declare it.
"""

from __future__ import annotations

import argparse
import bisect
import pathlib
import re
import sys

GUARD_FILES = {"core/runtime/fork_guard.hpp", "core/runtime/fork_guard.cpp"}

# Locks proper: a member needs the per-object comment.
LOCK_TYPES = (
    r"std::(?:mutex|shared_mutex|recursive_mutex|timed_mutex|recursive_timed_mutex|"
    r"shared_timed_mutex|once_flag|counting_semaphore|binary_semaphore|latch|barrier)"
    r"|pthread_(?:mutex|rwlock|once|spinlock|barrier)_t|sem_t"
)
# What waits on a lock: refused only where it is process-wide.
WAIT_TYPES = r"std::condition_variable(?:_any)?|pthread_cond_t"

def object_declaration(types: str) -> re.Pattern[str]:
    """An object (not a reference, a pointer or a template argument) of one of `types`."""
    return re.compile(
        r"(?<![\w:<])(?P<at>(?:::)?(?:" + types + r"))\b(?:\s*<[^;{}]*?>)?"
        r"\s+(?P<name>[A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)*(?:[;={(]|$)")


LOCK_DECL = object_declaration(LOCK_TYPES)
WAIT_DECL = object_declaration(WAIT_TYPES)
ONCE_CALL = re.compile(r"\b(?:std::call_once|call_once|pthread_once)\s*\(")
PER_OBJECT = re.compile(r"//\s*per-object lock\b")
CLASS_HEAD = re.compile(r"^(?:typedef\s+)?(?:class|struct|union)\b\s*(?:\[\[.*?\]\]\s*)?"
                        r"(?:alignas\s*\([^)]*\)\s*)?(?P<name>[A-Za-z_]\w*)?")
STATIC = re.compile(r"(?<![\w.:])(?P<at>static)\b")
ACCESS = re.compile(r"^\s*(?:(?:public|private|protected)\s*:\s*)+")
IDENT = re.compile(r"[A-Za-z_]\w*")


# What the check does not read: directives, comments, and the insides of texts and characters
# (not a digit separator, 1'000).
UNREAD = re.compile(r"""
    (?P<directive>^[ \t]*\#(?:[^\n\\]|\\.|\\\n)*)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<text>(?<!\w)(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"
           | (?<!\w)(?:u8|[uUL])?"(?:[^"\\\n]|\\.)*"
           | (?<![\w'])'(?:[^'\\\n]|\\.)*')
""", re.MULTILINE | re.DOTALL | re.VERBOSE)


def blank(text: str) -> str:
    """`text` with its directives and comments blanked out, and the insides of its texts and
    characters: every offset and line kept."""
    def spaces(m: re.Match[str]) -> str:
        whole = m.group(0)
        keep = 0 if m.group("text") is None else 1  # the quotes around a text stay
        inner = re.sub(r"[^\n]", " ", whole[keep:len(whole) - keep])
        return whole[:keep] + inner + whole[len(whole) - keep:]

    return UNREAD.sub(spaces, text)


def strip_templates(head: str) -> str:
    """`head` without its leading attributes and `template <...>`."""
    head = head.strip()
    while True:
        m = re.match(r"^(?:\[\[.*?\]\]\s*)+", head)
        if m:
            head = head[m.end():]
            continue
        if head.startswith("template") and head[8:].lstrip().startswith("<"):
            depth, k = 0, head.index("<")
            while k < len(head):
                depth += {"<": 1, ">": -1}.get(head[k], 0)
                if depth == 0:
                    break
                k += 1
            head = head[k + 1:].lstrip()
            continue
        return head


def function_name(head: str) -> str | None:
    """The name of the function whose definition begins with `head`."""
    depth, k = 0, 0
    while k < len(head):  # the first '(' outside template arguments
        if head[k] == "<":
            depth += 1
        elif head[k] == ">":
            depth = max(0, depth - 1)
        elif head[k] == "(" and depth == 0:
            break
        k += 1
    names = IDENT.findall(head[:k])
    return names[-1] if names else None


class Scope:
    def __init__(self, kind: str, name: str | None = None, lambda_: bool = False):
        self.kind = kind        # "ns", "class", "func" (any code) or "init" (a braced initialiser)
        self.name = name        # a class's name; a function definition's name
        self.lambda_ = lambda_  # a lambda's body, not a function definition


def classify(head: str, stack: list[Scope], after_brace: bool) -> Scope:
    """The scope a '{' after `head` (the text since the last ';', '{' or '}', which is a '}' when
    `after_brace`) opens."""
    bare = strip_templates(ACCESS.sub("", head))
    inside_code = any(s.kind == "func" for s in stack)
    klass = CLASS_HEAD.match(bare)
    if klass and ")" not in re.sub(r"<[^{}]*>", "", bare):
        return Scope("class", klass.group("name"))
    if inside_code:
        return Scope("func", lambda_=True)
    if re.search(r"\bnamespace\b|\bextern\s*\"", bare):
        return Scope("ns")
    if re.search(r"\benum\b", bare):
        return Scope("init")
    if re.search(r"=\s*\[|^\s*\[", bare) or stack[-1].kind == "init":
        return Scope("func" if re.search(r"\]\s*(?:\(.*\))?[^=]*$", bare) else "init",
                     lambda_=True)
    if ")" in bare or (not bare.strip() and after_brace):
        # A definition, or a constructor's body after a braced member initialiser.
        return Scope("func", function_name(bare))
    return Scope("init")


class FileScan:
    """What one file declares: the problems found in it alone, and what the whole tree decides."""

    def __init__(self, rel: str, text: str):
        self.rel = rel
        self.problems: list[str] = []
        self.lock_classes: set[str] = set()  # classes holding a per-object lock
        # Function-local statics that are no constant: (line, function, declaration)
        self.statics: list[tuple[int, str | None, str]] = []
        self.shared_objects: list[tuple[int, str]] = []  # namespace-scope declarations
        self.load_calls: set[str] = set()  # functions a namespace-scope initialiser calls
        self._scan(text)

    def _scan(self, text: str) -> None:
        code = blank(text)
        lines = text.splitlines()
        breaks = [m.start() for m in re.finditer("\n", code)]

        def line_at(offset: int) -> int:
            return bisect.bisect_left(breaks, offset) + 1

        for m in ONCE_CALL.finditer(code):
            self.problems.append(
                f"{self.rel}:{line_at(m.start())}: a once flag is a lock that no fork handler "
                f"takes: make the object while the library loads instead")

        # The declarations to judge, and the braces and semicolons that place them, in order.
        events: list[tuple[int, str, re.Match[str] | None]] = []
        for kind, pattern in (("lock", LOCK_DECL), ("wait", WAIT_DECL), ("static", STATIC)):
            events.extend((m.start("at"), kind, m) for m in pattern.finditer(code))
        events.extend((m.start(), m.group(0), None) for m in re.finditer(r"[;{}]", code))
        events.sort(key=lambda e: e[0])

        stack = [Scope("ns")]
        stmt = 0  # where the statement being read began
        full = 0  # where the namespace-scope declaration being read began, braces and all

        def at_namespace() -> bool:
            return all(s.kind == "ns" for s in stack)

        def in_code() -> bool:
            return any(s.kind == "func" for s in stack) and stack[-1].kind != "class"

        def enclosing_function() -> str | None:
            for s in stack:
                if s.kind == "func":
                    return s.name
            return None

        def on_event(at: int, kind: str, m: re.Match[str]) -> None:
            before = code[stmt:at]
            declared = before + code[at:m.end()]
            if kind == "static":
                if not in_code() or re.search(r"\)\s*$", before):
                    return
                rest = code[at:]
                head = re.split(r"[=;{(]", rest, maxsplit=1)[0]
                if re.search(r"\b(?:constexpr|thread_local)\b", before + head):
                    return
                self.statics.append((line_at(at), enclosing_function(), head))
                return
            where = line_at(m.start("name"))
            name = m.group("name")
            is_static = re.search(r"\bstatic\b", declared) is not None
            if at_namespace() or is_static:
                self.problems.append(
                    f"{self.rel}:{where}: process-wide lock `{name}` is not guarded across "
                    f"fork(): declare it as a namespace-scope core::ProcessWideMutex or "
                    f"core::ProcessWideSharedMutex with its ForkRank "
                    f"(core/runtime/fork_guard.hpp), or keep the object in a core::GuardedSlot")
            elif kind == "lock" and stack[-1].kind == "class":
                if stack[-1].name:
                    self.lock_classes.add(stack[-1].name)
                if not PER_OBJECT.search(lines[where - 1]):
                    self.problems.append(
                        f"{self.rel}:{where}: lock `{name}` of a class: say on its line "
                        f"`// per-object lock: <why>` (its object is guarded across fork(), or a "
                        f"forked child never uses the parent's), or declare a process-wide one "
                        f"as core::ProcessWideMutex (core/runtime/fork_guard.hpp)")

        def namespace_declaration(end: int) -> None:
            whole = code[full:end]
            m = re.search(r"[={]", whole)
            self.shared_objects.append((line_at(full + len(whole) - len(whole.lstrip())),
                                        whole[:m.start()] if m else whole))
            if m:
                for call in re.finditer(r"([A-Za-z_]\w*)\s*\(", whole[m.start():]):
                    self.load_calls.add(call.group(1))

        for i, c, m in events:
            if m is not None:
                on_event(i, c, m)
            elif c == ";":
                if at_namespace():
                    namespace_declaration(i)
                    full = i + 1
                stmt = i + 1
            elif c == "{":
                scope = classify(code[stmt:i], stack, stmt > 0 and code[stmt - 1] == "}")
                stack.append(scope)
                if scope.kind in ("ns", "class"):
                    full = i + 1
                stmt = i + 1
            elif c == "}":
                if len(stack) == 1:
                    break
                closed = stack.pop()
                if at_namespace() and (closed.kind in ("ns", "class") or
                                       (closed.kind == "func" and not closed.lambda_)):
                    full = i + 1
                stmt = i + 1
        if len(stack) != 1 or stmt < len(code) and code[stmt:].strip():
            # Not read to its end: what it declares could not be judged.
            self.problems.append(f"{self.rel}: its braces do not balance; the lock check cannot "
                                 f"read it")


def check(src: pathlib.Path) -> list[str]:
    scans = [FileScan(path.relative_to(src).as_posix(), path.read_text(encoding="utf-8"))
             for path in sorted(p for p in src.rglob("*")
                                if p.suffix in (".hpp", ".cpp", ".h") and p.is_file())
             if path.relative_to(src).as_posix() not in GUARD_FILES]
    lock_classes = set().union(*(s.lock_classes for s in scans))

    def holds_lock(declaration: str) -> str | None:
        for name in IDENT.findall(declaration):
            if name in lock_classes and re.search(
                    r"\b" + name + r"\b(?:\s*<[^;]*?>)?\s+[A-Za-z_]\w*\s*(?:\[[^\]]*\]\s*)*$",
                    declaration):
                return name
        return None

    problems: list[str] = []
    for scan in scans:
        problems.extend(scan.problems)
        for line, declaration in scan.shared_objects:
            if name := holds_lock(declaration):
                problems.append(
                    f"{scan.rel}:{line}: a process-wide `{name}`, whose per-object lock nothing "
                    f"guards across fork(): guard the object (core::ForkGuarded), or declare the "
                    f"lock as core::ProcessWideMutex (core/runtime/fork_guard.hpp)")
        for line, function, declaration in scan.statics:
            if name := holds_lock(declaration):
                problems.append(
                    f"{scan.rel}:{line}: a process-wide `{name}`, whose per-object lock nothing "
                    f"guards across fork(): guard the object (core::ForkGuarded), or declare the "
                    f"lock as core::ProcessWideMutex (core/runtime/fork_guard.hpp)")
            elif function is None or function not in scan.load_calls:
                problems.append(
                    f"{scan.rel}:{line}: function-local static, made by the first thread that "
                    f"passes it under a guard that a forked child may wait on for ever: make it "
                    f"constexpr, declare it at namespace scope, or make it while the library "
                    f"loads (a namespace-scope initialiser in this file that calls "
                    f"{'`' + function + '()`' if function else 'the function it is in'})")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--src", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parents[1] / "src")
    args = parser.parse_args()
    problems = check(args.src)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"lock check: {len(problems)} problem(s) in {args.src}; how each lock is declared: "
              f"core/runtime/fork_guard.hpp", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
