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
  * A lock is seen in whatever form holds it: through an alias (`using Lock = std::mutex;`, a
    typedef), as a template argument held by value (`std::optional<std::mutex>`,
    `std::map<int, Holder>`), owned by a smart pointer (`std::unique_ptr<std::mutex>`,
    `auto g = std::make_shared<Holder>()`), made with `new` at namespace scope or in a static
    (`new std::mutex`), and in a class that holds a lock-holding member or base, at any depth.
    A pointer or a reference (`Holder*`, `std::atomic<Holder*>`) holds nothing.
  * A macro never names a lock or a lock-holding class by value: the check cannot see what it
    declares, so a lock is declared in code.
  * A function-local static counts as made while the library loads only where a namespace-scope
    initialiser of its file calls its function when it runs: not a member call on another object
    (`x.f()`, `p->f()`), not inside `decltype`, `sizeof`, `noexcept`, `alignof` or `typeid`, and
    not inside a lambda that the initialiser does not call at once. A static inside a lambda
    that is not called where it is written is made whenever the lambda first runs, and is
    refused wherever its function is called.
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
                        r"(?:alignas\s*\([^)]*\)\s*)?(?:[A-Za-z_]\w*\s*::\s*)*"
                        r"(?P<name>[A-Za-z_]\w*)?")
STATIC = re.compile(r"(?<![\w.:])(?P<at>static)\b")
ACCESS = re.compile(r"^\s*(?:(?:public|private|protected)\s*:\s*)+")
IDENT = re.compile(r"[A-Za-z_]\w*")
ALIAS = re.compile(r"\busing\s+(?P<name>[A-Za-z_]\w*)\s*=\s*(?P<type>[^;{}]+);"
                   r"|\btypedef\s+(?P<ttype>[^;{}]+?)\s*\b(?P<tname>[A-Za-z_]\w*)\s*;")
DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(?P<name>[A-Za-z_]\w*)(?P<body>(?:[^\n\\]|\\.|\\\n)*)",
                    re.MULTILINE)
UNEVALUATED = re.compile(r"\b(?:decltype|sizeof|noexcept|alignof|typeid)\s*\(")
LAMBDA_BEFORE_BODY = re.compile(
    r"\]\s*(?:\((?:[^()]|\([^()]*\))*\))?\s*(?:(?:mutable|constexpr|noexcept)\s*)*"
    r"(?:->\s*[\w:<>*&,\s]+)?$")
# A call that runs what it names: not a member of another object.
CALL = re.compile(r"(?<![\w.])(?<!->)(?:(?:::)?[A-Za-z_]\w*\s*::\s*)*(?P<name>[A-Za-z_]\w*)\s*\(")


def matching(text: str, at: int, open_: str, close: str) -> int:
    """The offset just past the bracket that closes the one at `at`."""
    depth = 0
    for k in range(at, len(text)):
        if text[k] == open_:
            depth += 1
        elif text[k] == close:
            depth -= 1
            if depth == 0:
                return k + 1
    return len(text)


def drop_template_arguments(text: str) -> str:
    """`text` without what its angle brackets hold (`operator<` and shifts are no concern of a
    declaration's type)."""
    out, depth = [], 0
    for c in text:
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


def blank_span(text: str, start: int, end: int) -> str:
    return text[:start] + re.sub(r"[^\n]", " ", text[start:end]) + text[end:]


def calls_at_load(init: str) -> set[str]:
    """The functions a namespace-scope initialiser calls while it runs."""
    while m := UNEVALUATED.search(init):
        init = blank_span(init, m.start(), matching(init, m.end() - 1, "(", ")"))

    def drop_lambdas(text: str) -> str:
        k = 0
        while (k := text.find("{", k)) != -1:
            end = matching(text, k, "{", "}")
            called = re.match(r"\s*\(", text[end:]) is not None
            if LAMBDA_BEFORE_BODY.search(text[:k]) and not called:
                text = blank_span(text, k, end)
            else:
                text = text[:k + 1] + drop_lambdas(text[k + 1:end - 1]) + text[end - 1:]
            k = end
        return text

    return {m.group("name") for m in CALL.finditer(drop_lambdas(init))}


def object_declared(declaration: str) -> tuple[str, str] | None:
    """(type, name) of the object `declaration` (its text before any initialiser) declares;
    None for a function, an alias or anything else."""
    text = re.sub(r"\[\[.*?\]\]", " ", ACCESS.sub("", declaration)).strip()
    bare = drop_template_arguments(text)
    if "(" in bare or re.search(r"\b(?:using|typedef|friend|operator|return|namespace|"
                                r"template|class|struct|union|enum)\b", bare):
        return None
    m = re.match(r"^(?P<type>.*?[\w>*&\s])\s*(?<![:\w])(?P<name>[A-Za-z_]\w*)\s*"
                 r"(?:\[[^\]]*\]\s*)*$", text, re.DOTALL)
    if not m or not IDENT.search(m.group("type")):
        return None
    return m.group("type"), m.group("name")


def held_by_value(text: str, names: re.Pattern[str]) -> str | None:
    """The first of `names` that `text` (a type) holds by value: itself, as a template argument
    or owned by a smart pointer; not behind a pointer or a reference, nor the lock a scoped
    guard (std::lock_guard<std::mutex>) names."""
    text = re.sub(r"\b(?:lock_guard|unique_lock|shared_lock|scoped_lock|" + VIEWS + r")\s*<",
                  lambda m: m.group(0)[:-1] + "\0<", text)
    for m in names.finditer(text):
        end = m.end()
        while True:  # out through the templates that hold it, each held by value in turn
            rest = text[end:]
            if rest.lstrip().startswith("<"):
                end = matching(text, end + len(rest) - len(rest.lstrip()), "<", ">")
                rest = text[end:]
            if re.match(r"\s*(?:const\s*)?(?:[*&]|\(\s*\*)", rest):
                break  # behind a pointer or a reference, or a function's result
            depth, k = 0, end
            while k < len(text) and not (text[k] == ">" and depth == 0):
                depth += {"<": 1, ">": -1, "(": 1, ")": -1}.get(text[k], 0)
                if depth < 0:
                    break
                k += 1
            if depth < 0:
                break  # a function type's parameter: held by none
            if k >= len(text):
                return m.group(0)  # not inside a template argument
            depth, j = 0, k
            while j >= 0:  # the '<' this '>' closes
                depth += {">": 1, "<": -1}.get(text[j], 0)
                if depth == 0:
                    break
                j -= 1
            if j > 0 and text[j - 1] == "\0":
                break  # a guard's or a view's argument: held by none
            end = k + 1
    return None


# Templates that hold nothing of their arguments (a view, a callable's signature).
VIEWS = r"span|weak_ptr|function|reference_wrapper|initializer_list|basic_string_view|awaitable"


def names_pattern(names: set[str], types: str | None) -> re.Pattern[str]:
    """The names of `names` (qualified or not), and the types `types` matches."""
    alternatives = [r"(?:" + types + r")\b"] if types else []
    if names:
        alternatives.append(r"(?:[A-Za-z_]\w*::)*(?:" +
                            "|".join(sorted(re.escape(n) for n in names)) + r")\b")
    if not alternatives:
        return re.compile(r"(?!)")
    return re.compile(r"(?<![\w:])(?:::)?(?:" + "|".join(alternatives) + ")")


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
        self.statics: list[list] = []  # the statics a lambda's body declares, to judge at its end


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
        # Function-local statics that are no constant: [line, function, declaration, initialiser,
        # made later (in a lambda not called where it is written)]
        self.statics: list[list] = []
        # Namespace-scope declarations: (line, declaration, initialiser)
        self.shared_objects: list[tuple[int, str, str]] = []
        self.load_calls: set[str] = set()  # functions a namespace-scope initialiser calls
        self.aliases: list[tuple[str, str]] = []  # (name, the type it stands for)
        # Each class's bases and the declarations of its members: name -> [text]
        self.class_parts: dict[str, list[str]] = {}
        self.class_bases: dict[str, list[str]] = {}
        self.members: list[tuple[int, int, str]] = []  # (first line, last, declaration)
        self.macros: list[tuple[int, str, str]] = []  # (line, name, body)
        self.reported: set[int] = set()  # the lines a problem was found on
        self._scan(text)

    def _scan(self, text: str) -> None:
        code = blank(text)
        lines = self.lines = text.splitlines()
        breaks = [m.start() for m in re.finditer("\n", code)]

        def line_at(offset: int) -> int:
            return bisect.bisect_left(breaks, offset) + 1

        for m in ALIAS.finditer(code):
            if m.group("name"):
                self.aliases.append((m.group("name"), m.group("type")))
            else:
                self.aliases.append((m.group("tname"), m.group("ttype")))
        for m in DEFINE.finditer(text):
            self.macros.append((line_at(m.start("name")), m.group("name"), blank(m.group("body"))))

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
                record = [line_at(at), enclosing_function(), head, rest.split(";", 1)[0], False]
                self.statics.append(record)
                lambdas = [sc for sc in stack if sc.kind == "func" and sc.lambda_]
                if lambdas and any(sc.kind == "func" and not sc.lambda_ for sc in stack):
                    lambdas[-1].statics.append(record)
                return
            where = line_at(m.start("name"))
            name = m.group("name")
            is_static = re.search(r"\bstatic\b", declared) is not None
            if at_namespace() or is_static:
                self.reported.add(where)
                self.problems.append(
                    f"{self.rel}:{where}: process-wide lock `{name}` is not guarded across "
                    f"fork(): declare it as a namespace-scope core::ProcessWideMutex or "
                    f"core::ProcessWideSharedMutex with its ForkRank "
                    f"(core/runtime/fork_guard.hpp), or keep the object in a core::GuardedSlot")
            elif kind == "lock" and stack[-1].kind == "class":
                if stack[-1].name:
                    self.lock_classes.add(stack[-1].name)
                if not PER_OBJECT.search(lines[where - 1]):
                    self.reported.add(where)
                    self.problems.append(
                        f"{self.rel}:{where}: lock `{name}` of a class: say on its line "
                        f"`// per-object lock: <why>` (its object is guarded across fork(), or a "
                        f"forked child never uses the parent's), or declare a process-wide one "
                        f"as core::ProcessWideMutex (core/runtime/fork_guard.hpp)")

        def namespace_declaration(end: int) -> None:
            whole = code[full:end]
            m = re.search(r"[={]", whole)
            self.shared_objects.append((line_at(full + len(whole) - len(whole.lstrip())),
                                        whole[:m.start()] if m else whole,
                                        whole[m.start():] if m else ""))
            if m:
                self.load_calls |= calls_at_load(whole[m.start():])

        def member_declaration(end: int) -> None:
            klass = stack[-1]
            declared = code[stmt:end]
            if klass.name and declared.strip():
                self.class_parts.setdefault(klass.name, []).append(declared)
                self.members.append((line_at(stmt + len(declared) - len(declared.lstrip())),
                                     line_at(end), declared))

        for i, c, m in events:
            if m is not None:
                on_event(i, c, m)
            elif c == ";":
                if at_namespace():
                    namespace_declaration(i)
                    full = i + 1
                elif stack[-1].kind == "class":
                    member_declaration(i)
                stmt = i + 1
            elif c == "{":
                scope = classify(code[stmt:i], stack, stmt > 0 and code[stmt - 1] == "}")
                if scope.kind == "class" and scope.name:
                    head = re.sub(r"::", "  ", code[stmt:i])
                    if ":" in head:  # its bases
                        self.class_bases.setdefault(scope.name, []).append(
                            code[stmt:i][head.index(":") + 1:])
                elif scope.kind == "init" and stack[-1].kind == "class":
                    member_declaration(i)  # a member with a braced initialiser
                stack.append(scope)
                if scope.kind in ("ns", "class"):
                    full = i + 1
                stmt = i + 1
            elif c == "}":
                if len(stack) == 1:
                    break
                closed = stack.pop()
                if closed.statics:
                    outer = [sc for sc in stack if sc.kind == "func" and sc.lambda_]
                    if re.match(r"\s*\(", code[i + 1:]):  # called where it is written
                        if outer:
                            outer[-1].statics.extend(closed.statics)
                    else:
                        for record in closed.statics:
                            record[4] = True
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

    # The names that stand for a lock (aliases) and the classes that hold one, at any depth, each
    # with the file that defines it. A name that a file defines itself means its own there (many
    # files have a `State` or a `Slot` of their own); elsewhere, any definition of it.
    lock_aliases: set[tuple[str, str]] = set()
    lock_classes = {(name, s.rel) for s in scans for name in s.lock_classes}
    defined = {s.rel: {a for a, _ in s.aliases} | set(s.class_parts) | set(s.class_bases) |
               s.lock_classes for s in scans}

    def seen_from(rel: str, found: set[tuple[str, str]]) -> set[str]:
        return {name for name, at in found if at == rel or name not in defined[rel]}

    def patterns(rel: str) -> tuple[re.Pattern[str], re.Pattern[str]]:
        return (names_pattern(seen_from(rel, lock_aliases), LOCK_TYPES + "|" + WAIT_TYPES),
                names_pattern(seen_from(rel, lock_classes), None))

    while True:
        before = (len(lock_aliases), len(lock_classes))
        for scan in scans:
            locks, holders = patterns(scan.rel)
            for name, type_ in scan.aliases:
                if held_by_value(type_, locks):
                    lock_aliases.add((name, scan.rel))
                elif held_by_value(type_, holders):
                    lock_classes.add((name, scan.rel))
            for name, texts in scan.class_parts.items():
                for text in texts:
                    declared = object_declared(re.split(r"=", text, maxsplit=1)[0])
                    if declared and (held_by_value(declared[0], locks) or
                                     held_by_value(declared[0], holders)):
                        lock_classes.add((name, scan.rel))
            for name, texts in scan.class_bases.items():
                if any(held_by_value(text, holders) for text in texts):
                    lock_classes.add((name, scan.rel))
        if (len(lock_aliases), len(lock_classes)) == before:
            break
    made = re.compile(r"\b(?:make_unique|make_shared|allocate_shared)\s*<\s*([^;]*?)>\s*\(")

    def holding(declaration: str, init: str, locks: re.Pattern[str],
                holders: re.Pattern[str]) -> tuple[str, str] | None:
        """("lock", object) when the object declared holds a lock of its own, ("class", class)
        when it holds an object of a lock-holding class; None otherwise."""
        declared = object_declared(declaration)
        if declared is None:
            return None
        type_, name = declared
        if held_by_value(type_, locks):
            return "lock", name
        if holder := held_by_value(type_, holders):
            return "class", holder.split("::")[-1]
        if re.fullmatch(r"\s*(?:\b(?:static|inline|const|extern|volatile)\b\s*)*auto\s*",
                        type_):
            for m in made.finditer(init):
                if held_by_value(m.group(1), locks):
                    return "lock", name
                if holder := held_by_value(m.group(1), holders):
                    return "class", holder.split("::")[-1]
        # A lock made with `new` is process-wide wherever its pointer is kept (an object of a
        # lock-holding class made so is judged by its lock's comment).
        for m in re.finditer(r"\bnew\b\s*(?:\([^()]*\)\s*)?([^;({]*)", init):
            if held_by_value(m.group(1), locks):
                return "lock", name
        return None

    def lock_problem(rel: str, line: int, name: str) -> str:
        return (f"{rel}:{line}: process-wide lock `{name}` is not guarded across fork(): declare "
                f"it as a namespace-scope core::ProcessWideMutex or core::ProcessWideSharedMutex "
                f"with its ForkRank (core/runtime/fork_guard.hpp), or keep the object in a "
                f"core::GuardedSlot")

    def class_problem(rel: str, line: int, name: str) -> str:
        return (f"{rel}:{line}: a process-wide `{name}`, whose per-object lock nothing guards "
                f"across fork(): guard the object (core::ForkGuarded), or declare the lock as "
                f"core::ProcessWideMutex (core/runtime/fork_guard.hpp)")

    def held_problem(rel: str, line: int, held: tuple[str, str]) -> str:
        kind, name = held
        return lock_problem(rel, line, name) if kind == "lock" else class_problem(rel, line, name)

    problems: list[str] = []
    for scan in scans:
        locks, holders = patterns(scan.rel)
        member_locks = names_pattern(seen_from(scan.rel, lock_aliases), LOCK_TYPES)
        problems.extend(scan.problems)
        for line, name, body in scan.macros:
            if found := held_by_value(body, locks) or held_by_value(body, holders):
                problems.append(
                    f"{scan.rel}:{line}: macro `{name}` names `{found.strip()}`: what a macro "
                    f"declares escapes the lock check; declare a lock in code "
                    f"(core/runtime/fork_guard.hpp)")
        for first, last, declaration in scan.members:
            spanned = range(first, last + 1)
            if any(n in scan.reported or PER_OBJECT.search(scan.lines[n - 1]) for n in spanned):
                continue
            declared = object_declared(re.split(r"=", declaration, maxsplit=1)[0])
            if declared and held_by_value(declared[0], member_locks):
                problems.append(
                    f"{scan.rel}:{last}: lock `{declared[1]}` of a class: say on its line "
                    f"`// per-object lock: <why>` (its object is guarded across fork(), or a "
                    f"forked child never uses the parent's), or declare a process-wide one as "
                    f"core::ProcessWideMutex (core/runtime/fork_guard.hpp)")
        for line, declaration, init in scan.shared_objects:
            if line in scan.reported:
                continue
            held = holding(declaration, init, locks, holders)
            if held:
                problems.append(held_problem(scan.rel, line, held))
        for line, function, declaration, init, later in scan.statics:
            if line in scan.reported:
                continue
            held = holding(declaration, init, locks, holders)
            if held:
                problems.append(held_problem(scan.rel, line, held))
            elif later:
                problems.append(
                    f"{scan.rel}:{line}: function-local static in a lambda that is not called "
                    f"where it is written: it is made by the first thread that runs the lambda, "
                    f"under a guard that a forked child may wait on for ever, whenever its "
                    f"function was called: make it constexpr or declare it at namespace scope")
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
