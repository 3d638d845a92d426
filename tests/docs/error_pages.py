#!/usr/bin/env python3
"""Checks the error pages under docs/errors against the built compiler.

Every code that `kvc explain` lists must have a page docs/errors/<CODE>.md
in the installation whose first line is "# <CODE>: <meaning>", the
meaning word for word as `kvc explain` lists it. A page shows its code
with fenced blocks whose info string says what the block is:

  ```kivo fails [stage]      the program that gives the page's code
  ```kivo passes [stage]     the fixed program: that stage succeeds
  ```kivo file=<name>        a further file written beside the program
  ```sh fails                one command line, run with the files of the page
  ```sh passes               written out; "kvc" in it is the built compiler

The line "kvc says: `...`" of a page quotes what its failing example
prints: kvc's output must hold each text in backquotes on that line, each
"..." in it standing for any text.

The program blocks are written to main.kv. A stage is one of "parse"
(--parse-only), "check" (--check-only, the default) or "build" (a whole
compilation into ./prog). A failing block passes when the compiler exits
with status 1 and its first diagnostic carries the code (a warning code:
status 0 and a warning with the code). A passing block passes when the
compiler exits with status 0 and reports no diagnostic with the code.

A page whose code belongs to a stage that is not built yet says so on a
line "Waiting for: <what>". Its failing example is still run: while the
compiler does not give the code, the page is listed as waiting (by name,
in this test's output); once it does, the test fails until the line is
taken out, so no page stays marked waiting by mistake.

A code whose meaning ends "(no longer raised)" is kept only so that old
messages can be looked up: its page needs no examples: a form that once drew
it is shown as a plain ```kivo block, and a fixed program, where the page
has one, is run as usual.

A page with the line "Raised only by a fault in kvc." is about a code that no
correct compilation gives (a leak kvc found in itself): no program is known to
raise it, so the page needs no failing example; a form that once drew it is
shown as a plain ```kivo block.
"""
import argparse, os, re, subprocess, sys, tempfile

FENCE = re.compile(r"^```(\S+)(.*)$")
STAGES = {"parse": ["--parse-only"], "check": ["--check-only"], "build": ["-o", "prog"]}


def codes(kvc, home):
    out = subprocess.run([kvc, "explain", "--home", home], capture_output=True, text=True).stdout
    if not out.strip():
        out = subprocess.run([kvc, "explain"], capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"^([EW]\d{4})  (.*)$", line)
        if m:
            rows.append((m.group(1), m.group(2)))
    return rows


def blocks(text):
    """The fenced blocks of a page: (language, words, body)."""
    out, cur = [], None
    for line in text.split("\n"):
        if cur is None:
            m = FENCE.match(line)
            if m:
                cur = (m.group(1), m.group(2).split(), [])
        elif line.startswith("```"):
            out.append((cur[0], cur[1], "\n".join(cur[2]) + "\n"))
            cur = None
        else:
            cur[2].append(line)
    return out


def run_block(kvc, home, lang, words, body, files):
    """Runs one example; returns (status, diagnostics text)."""
    with tempfile.TemporaryDirectory(prefix="kvc-page-") as tmp:
        for name, content in files:
            path = os.path.join(tmp, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
        # The built kvc is the one on the PATH too, as an installed one is
        # for a reader of the page.
        env = dict(os.environ, KIVO_MESSAGE_FORMAT="short", KIVO_HOME=home, PWD=tmp,
                   PATH=os.path.dirname(kvc) + os.pathsep + os.environ.get("PATH", ""))
        if lang == "sh":
            cmd = re.sub(r"(^|[;&|]\s*)kvc\b", lambda m: m.group(1) + kvc, body.strip())
            p = subprocess.run(["/bin/sh", "-c", cmd], cwd=tmp, env=env, capture_output=True, text=True,
                               timeout=120)
        else:
            with open(os.path.join(tmp, "main.kv"), "w", encoding="utf-8") as f:
                f.write(body)
            stage = next((w for w in words[1:] if w in STAGES), "check")
            p = subprocess.run([kvc, "main.kv", "--home", home] + STAGES[stage], cwd=tmp, env=env,
                               capture_output=True, text=True, timeout=120)
        return p.returncode, p.stdout + p.stderr


def says(quoted, diags):
    """Whether kvc's output holds each quoted text: its parts between "..."
    in order (blanks at their ends aside)."""
    for q in quoted:
        at = 0
        for part in q.split("..."):
            part = part.strip()
            k = diags.find(part, at)
            if k < 0:
                return False
            at = k + len(part)
    return True


def first_code(text):
    m = re.search(r"\b(error|warning)\[([EW]\d{4})\]", text)
    return m.group(2) if m else None


def check_page(kvc, home, code, meaning, path):
    """Returns (problems, waiting-for text or None)."""
    if not os.path.exists(path):
        return ["no page"], None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    problems = []
    first = text.split("\n", 1)[0]
    if first != f"# {code}: {meaning}":
        problems.append(f"first line is {first!r}, not '# {code}: {meaning}'")
    waiting = re.search(r"^Waiting for: (.+)$", text, re.M)
    retired = meaning.endswith("(no longer raised)") or re.search(r"^Raised only by a fault in kvc\.$", text, re.M) is not None
    if retired and waiting:
        problems.append("a code no longer raised waits for nothing: take out the 'Waiting for:' line")
    bs = blocks(text)
    files = [(w[len("file="):], body) for lang, words, body in bs for w in words if w.startswith("file=")]
    examples = [(lang, words, body) for lang, words, body in bs
                if lang in ("kivo", "sh") and words and words[0] in ("fails", "passes")]
    if retired:
        examples = [e for e in examples if e[1][0] == "passes"]
    elif not any(w[0] == "fails" for _, w, _ in examples):
        problems.append("no failing example")
    if not retired and not any(w[0] == "passes" for _, w, _ in examples):
        problems.append("no fixed example")
    # The message the page quotes after its first failing example, if any.
    m = re.search(r"^kvc says: (.*)$", text, re.M)
    said = re.findall(r"`([^`]+)`", m.group(1)) if m else None
    for lang, words, body in examples:
        status, diags = run_block(kvc, home, lang, words, body, files)
        got = first_code(diags)
        if words[0] == "fails":
            ok = got == code and status == (0 if code.startswith("W") else 1)
            if waiting and not ok:
                continue
            if waiting:
                problems.append(f"gives {code} now: take out the line 'Waiting for: {waiting.group(1)}'")
            elif not ok:
                problems.append(f"failing example: status {status}, first code {got}:\n{diags.strip()}")
            elif said and not says(said, diags):
                problems.append(f"says {said!r}, but kvc's message is:\n{diags.strip()}")
        else:
            if status != 0 or re.search(rf"\[{code}\]", diags):
                if not waiting:
                    problems.append(f"fixed example: status {status}:\n{diags.strip()}")
    return problems, waiting.group(1) if waiting else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvc", required=True)
    ap.add_argument("--home", required=True)
    ap.add_argument("codes", nargs="*", help="only these codes")
    a = ap.parse_args()
    a.kvc, a.home = os.path.abspath(a.kvc), os.path.abspath(a.home)
    rows = codes(a.kvc, a.home)
    if not rows:
        print("kvc explain listed no codes")
        return 1
    failed, waiting = 0, []
    for code, meaning in rows:
        if a.codes and code not in a.codes:
            continue
        problems, wait = check_page(a.kvc, a.home, code, meaning,
                                    os.path.join(a.home, "docs", "errors", code + ".md"))
        if wait and not problems:
            waiting.append(f"{code} (waiting for {wait})")
        for p in problems:
            print(f"{code}: {p}")
        failed += bool(problems)
    for w in waiting:
        print(f"waiting: {w}")
    print(f"{len(rows)} codes, {failed} pages with problems, {len(waiting)} waiting")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
