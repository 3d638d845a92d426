#!/usr/bin/env python3
"""Runs the programs that the documentation shows.

Every fenced block of the pages given whose info string is "kivo" is a whole
program: it is compiled with the built kvc and run, and must end with status
0; when the next block is fenced as "output", the program's standard output
must be that block exactly, and kvc fix must leave it as it is (a program
that builds has nothing to fix). A block fenced "kivo check" must pass
--check-only (its construct checks but is not compiled yet); one fenced
"kivo refused E1234" must be refused with that code by --check-only
("kivo refused E0099", not built yet, by the whole build; a page that
names E0099 must show at least one such block). Blocks fenced
"kivo fragment" are parts of programs and are not run. Every form that a
table headed "builtin" shows in its first column must be used by one of
the page's programs (those that are built or checked), so that each form
the page offers is one the compiler accepts.

usage: doc_programs.py --kvc KVC --home HOME PAGE.md...
"""
import argparse, os, re, subprocess, sys, tempfile

FENCE = re.compile(r"^```(.*)$")

def blocks(path):
    """(info, text, line) of every fenced block of the page, in order."""
    out, info, body, start = [], None, [], 0
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f.read().split("\n"), 1):
            m = FENCE.match(line)
            if m and info is None:
                info, body, start = m.group(1).strip(), [], n
            elif m:
                out.append((info, "\n".join(body) + "\n", start))
                info = None
            elif info is not None:
                body.append(line)
    return out

SPAN = re.compile(r"`([^`]+)`")

def builtin_forms(path):
    """(form, line) of every code span in the first column of a table whose
    header's first cell is "builtin": the forms a page says the compiler
    accepts."""
    out, in_table = [], False
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f.read().split("\n"), 1):
            cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
            if not cells:
                in_table = False
            elif cells[0] == "builtin":
                in_table = True
            elif in_table and not set(cells[0]) <= set("-: "):
                out += [(m, n) for m in SPAN.findall(cells[0])]
    return out

def form_used(form, code):
    """Whether the program text uses the form as the table writes it: a
    statement word (task, spawn) as a word; a call up to its "(" (a bare
    call not after "." or "::"); a method or field of a receiver (xs.len)
    after any receiver, a field not followed by "("."""
    word = re.match(r"(task|spawn) ", form)
    if word:
        return re.search(r"\b" + word.group(1) + r"\b", code) is not None
    key = form[: form.index("(") + 1] if "(" in form else form.split(" ")[0]
    key = re.sub(r"^[a-z_][a-z0-9_]*(?=\.)", "", key)
    if key.startswith("."):
        tail = "" if key.endswith("(") else r"(?![\w(])"
        return re.search(re.escape(key) + tail, code) is not None
    return re.search(r"(?<![\w.:])" + re.escape(key), code) is not None

def run(cmd, cwd, env):
    return subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, timeout=120)

def check_block(kvc, env, info, text, expected, where):
    with tempfile.TemporaryDirectory(prefix="kvc-doc-") as tmp:
        src = os.path.join(tmp, "page.kv")
        with open(src, "w", encoding="utf-8") as f:
            f.write(text)
        words = info.split()
        if len(words) == 2 and words[1] == "check":
            r = run([kvc, src, "--check-only"], tmp, env)
            return None if r.returncode == 0 else f"{where}: does not check:\n{r.stderr}"
        if len(words) == 3 and words[1] == "refused":
            # E0099 (not built yet) comes after checking: the whole build
            # must still end with it.
            stage = ["-o", os.path.join(tmp, "page")] if words[2] == "E0099" else ["--check-only"]
            r = run([kvc, src] + stage, tmp, env)
            if r.returncode == 1 and f"[{words[2]}]" in r.stderr:
                return None
            return f"{where}: expected {words[2]}, got status {r.returncode}:\n{r.stderr}"
        r = run([kvc, src, "-o", os.path.join(tmp, "page")], tmp, env)
        if r.returncode != 0:
            return f"{where}: does not build:\n{r.stderr}"
        # A program that builds has no error, so kvc fix has nothing to do.
        r = run([kvc, "fix", src], tmp, env)
        with open(src, encoding="utf-8") as f:
            if r.returncode != 0 or f.read() != text:
                return f"{where}: kvc fix changes it (status {r.returncode}):\n{r.stdout}"
        r = run([os.path.join(tmp, "page")], tmp, env)
        if r.returncode != 0:
            return f"{where}: exits with status {r.returncode}:\n{r.stderr}"
        if expected is not None and r.stdout != expected:
            return f"{where}: prints\n{r.stdout}instead of\n{expected}"
    return None

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvc", required=True)
    ap.add_argument("--home", required=True)
    ap.add_argument("pages", nargs="+")
    a = ap.parse_args()
    a.kvc = os.path.abspath(a.kvc)
    env = dict(os.environ, KIVO_HOME=a.home, KIVO_MESSAGE_FORMAT="short")
    passed, failed = 0, 0
    for page in a.pages:
        bs = blocks(page)
        # A page that says something is not built yet (E0099) shows it with a
        # block that must still be refused so, so that the claim is dropped
        # once the construct builds.
        with open(page, encoding="utf-8") as f:
            claims = sum(1 for l in f.read().split("\n") if "E0099" in l and not l.startswith("```"))
        shown = sum(1 for info, _, _ in bs if info == "kivo refused E0099")
        if claims > 0 and shown == 0:
            failed += 1
            print(f"FAIL {page}: says E0099 but shows no block refused with it (kivo refused E0099)")
        # Every builtin form a table shows is used by a program of the page,
        # each of which is checked or built below.
        programs = "".join(text for info, text, _ in bs
                           if info.split()[:1] == ["kivo"] and info in ("kivo", "kivo check"))
        for form, line in builtin_forms(page):
            if not form_used(form, programs):
                failed += 1
                print(f"FAIL {page}:{line}: the builtin form {form} is used by no program of the page")
        for i, (info, text, line) in enumerate(bs):
            if info.split()[:1] != ["kivo"] or info == "kivo fragment":
                continue
            expected = bs[i + 1][1] if i + 1 < len(bs) and bs[i + 1][0] == "output" else None
            problem = check_block(a.kvc, env, info, text, expected, f"{page}:{line}")
            if problem is None:
                passed += 1
            else:
                failed += 1
                print("FAIL " + problem)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0

if __name__ == "__main__":
    sys.exit(main())
