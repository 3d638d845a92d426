#!/usr/bin/env python3
"""End-to-end case runner for kvc.

A .cases file is a table of cases. Each case starts with a line
"=== <name>" and holds sections, each opened by a line that starts with
"--- ":

  --- file <path>     a file written into the case's scratch directory
                      (the lines up to the next section; "--- file <path> noeol"
                      writes it without the final newline)
  --- run             one shell command (/bin/sh -c), run in the scratch
                      directory; the word "kvc" at a command position is the
                      built compiler
  --- status <n>      the expected exit status (default 0)
  --- needs <tool>... the programs the run needs on PATH: when one is missing
                      the case is skipped and says which (never passed)
  --- stdout          expected standard output, exactly
  --- stderr          expected standard error, exactly
  --- stdout ~        the same, each expected line a regular expression that
  --- stderr ~        must match the whole of the corresponding line
  --- stdout *        not checked (also "--- stderr *")

An output section that is left out must be empty. A section's text is its
lines joined by newlines, with a newline after the last one; blank lines
at the end of a section are dropped, so an empty section means no output
at all. In commands, files and expectations,
"{tmp}" is the scratch directory, "{home}" the built installation, "{src}"
the directory of the .cases file, "{kvc}" the compiler's path.
Text before the first case is a comment. Lines starting with "#" directly
after "=== " are comments too.

In an exact output section, "{n}" stands for any unsigned decimal number:
the line "{n} declarations, {n} nodes checked" matches every count line of
--check-only, so that a case about diagnostics does not change whenever the
parser makes one node more.

With --update, the runner rewrites the .cases file in place: each exact
output section whose output differs gets the output it had (paths put back
as "{tmp}", "{home}", "{src}" and "{kvc}", and each "{n}" line that still
matches kept as it was), and an output section that was left out but is no
longer empty is added; the changes are there to be read in the diff. Regex
and "*" sections, statuses and files stay as they are, and so does an output
that no exact section can hold (one without a final newline, with blank
lines at its end, or with a line that opens a case or a section); such a
case is still reported as failing.
"""
import os, re, shutil, subprocess, sys, tempfile, difflib, argparse

# The placeholder of exact sections that matches any unsigned number.
NUMBER = "{n}"

def parse(path):
    """The cases of a table. Besides its sections, a case records where its
    text lies in the file: "at" maps "stdout" and "stderr" to the line index
    of the section's header (absent when the section is left out), and
    "last" is the index of its last line that is not blank."""
    cases = []
    cur = None
    sect = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for i, ln in enumerate(lines):
        if ln.startswith("=== "):
            cur = {"name": ln[4:].strip(), "files": [], "run": None, "status": 0, "needs": [],
                   "stdout": ("exact", []), "stderr": ("exact", []), "at": {}, "last": i}
            cases.append(cur)
            sect = None
            continue
        if cur is None:
            continue
        if ln.strip():
            cur["last"] = i
        if ln.startswith("--- "):
            words = ln[4:].split()
            kind = words[0] if words else ""
            if kind == "file":
                body = []
                cur["files"].append((words[1], body, len(words) > 2 and words[2] == "noeol"))
                sect = body
            elif kind == "run":
                cur["run"] = []
                sect = cur["run"]
            elif kind == "status":
                cur["status"] = int(words[1])
                sect = None
            elif kind == "needs":
                cur["needs"] = words[1:]
                sect = None
            elif kind in ("stdout", "stderr"):
                mode = "exact"
                if len(words) > 1:
                    mode = {"~": "regex", "*": "any"}[words[1]]
                body = []
                cur[kind] = (mode, body)
                cur["at"][kind] = i
                sect = body
            else:
                raise SystemExit(f"{path}: unknown section '{ln}'")
            continue
        if sect is not None:
            sect.append(ln)
    for c in cases:
        for body in [c["run"] or []] + [b for _, b, _ in c["files"]] + [c["stdout"][1], c["stderr"][1]]:
            while body and body[-1] == "":
                body.pop()
    return cases

def subst(text, env):
    for k, v in env.items():
        text = text.replace("{" + k + "}", v)
    return text

def number_pattern(line):
    """The regular expression of an expected line holding "{n}", else None."""
    if NUMBER not in line:
        return None
    return re.compile("[0-9]+".join(re.escape(p) for p in line.split(NUMBER)))

def with_numbers(expected, actual):
    """The actual output with each line that matches one of the expected
    lines holding "{n}" replaced by that expected line."""
    pats = [(l, number_pattern(l)) for l in expected]
    pats = [(l, p) for l, p in pats if p]
    if not pats:
        return actual
    out = []
    for a in actual.split("\n"):
        for l, p in pats:
            if p.fullmatch(a):
                a = l
                break
        out.append(a)
    return "\n".join(out)

def check(stream, mode, expected, actual, env):
    if mode == "any":
        return None
    exp_lines = [subst(l, env) for l in expected]
    if mode == "exact":
        exp = "\n".join(exp_lines) + ("\n" if exp_lines else "")
        actual = with_numbers(exp_lines, actual)
        if exp == actual:
            return None
        diff = difflib.unified_diff(exp.splitlines(True), actual.splitlines(True),
                                    "expected " + stream, "actual " + stream)
        return "".join(diff) or f"{stream}: expected {exp!r}, got {actual!r}"
    act_lines = actual.split("\n")
    if act_lines and act_lines[-1] == "":
        act_lines.pop()
    bad = len(exp_lines) != len(act_lines)
    if not bad:
        for e, a in zip(exp_lines, act_lines):
            if not re.fullmatch(e, a):
                bad = True
                break
    if not bad:
        return None
    return f"{stream} does not match the patterns:\n--- patterns\n" + "\n".join(exp_lines) + \
           "\n--- actual\n" + actual

def write_files(files, tmp, env=None):
    """Writes a case's files into tmp, each line ended by a line feed except
    where the file says it has none; with env, the substitutions are made in
    names and lines."""
    sub = (lambda t: subst(t, env)) if env is not None else (lambda t: t)
    for name, body, noeol in files:
        p = os.path.join(tmp, sub(name))
        os.makedirs(os.path.dirname(p), exist_ok=True)
        text = "\n".join(sub(l) for l in body)
        if body and not noeol:
            text += "\n"
        with open(p, "w", encoding="utf-8") as f:
            f.write(text)


def missing_tools(case):
    """The tools of the case's "--- needs" line that are not on PATH."""
    return [t for t in case["needs"] if shutil.which(t) is None]

def run_case(case, args, srcdir):
    """Runs the case: its problems as (what, message) pairs, "what" being
    "status", "stdout", "stderr" or "run", and what the run printed (a
    dictionary of "stdout", "stderr" and the substitutions, "env")."""
    tmp = tempfile.mkdtemp(prefix="kvc-case-")
    try:
        env = {"tmp": tmp, "home": args.home, "src": srcdir, "kvc": args.kvc}
        write_files(case["files"], tmp, env)
        if not case["run"]:
            return [("run", "no '--- run' section")], None
        cmd = subst("\n".join(case["run"]), env)
        cmd = re.sub(r"(^|[;&|(]\s*|\s)kvc(?=\s|$)", lambda m: m.group(1) + args.kvc, cmd)
        penv = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp,
                "TMPDIR": tmp, "LC_ALL": "C", "PWD": tmp}
        p = subprocess.run(["/bin/sh", "-c", cmd], cwd=tmp, env=penv,
                           capture_output=True, timeout=args.timeout)
        got = {"stdout": p.stdout.decode("utf-8", "replace"),
               "stderr": p.stderr.decode("utf-8", "replace"), "env": env}
        problems = []
        if p.returncode != case["status"]:
            problems.append(("status", f"status: expected {case['status']}, got {p.returncode}"))
        for s in ("stdout", "stderr"):
            mode, body = case[s]
            r = check(s, mode, body, got[s], env)
            if r:
                problems.append((s, r))
        if problems and case["stderr"][0] == "any" and got["stderr"]:
            problems.append(("run", "stderr was:\n" + got["stderr"]))
        return problems, got
    except subprocess.TimeoutExpired:
        return [("run", f"timed out after {args.timeout}s")], None
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

def section_lines(stream, case, got):
    """The lines of an exact section that expects what the case printed on
    the stream, or None when no exact section can say it."""
    env = got["env"]
    expected = [subst(l, env) for l in case[stream][1]]
    text = with_numbers(expected, got[stream])
    if text and not text.endswith("\n"):
        return None
    for k, v in sorted(env.items(), key=lambda kv: -len(kv[1])):
        text = text.replace(v, "{" + k + "}")
    lines = text.split("\n")[:-1] if text else []
    if lines and lines[-1] == "":
        return None
    if any(l.startswith(("=== ", "--- ")) for l in lines):
        return None
    back = "\n".join(subst(l, env) for l in lines) + ("\n" if lines else "")
    return lines if back == with_numbers(expected, got[stream]) else None

def updates(case, streams, got):
    """The edits that make the case's exact sections of `streams` expect what
    it printed, as (line index, order, lines removed, new lines), and the
    streams that no edit can mend."""
    edits, left = [], []
    for order, s in enumerate(("stdout", "stderr")):
        if s not in streams:
            continue
        mode, body = case[s]
        new = section_lines(s, case, got) if mode == "exact" else None
        if new is None:
            left.append(s)
        elif s in case["at"]:
            edits.append((case["at"][s] + 1, order, len(body), new))
        elif s == "stdout" and "stderr" in case["at"]:
            edits.append((case["at"]["stderr"], order, 0, ["--- stdout"] + new))
        else:
            edits.append((case["last"] + 1, order, 0, ["--- " + s] + new))
    return edits, left

def rewrite(path, edits):
    """Applies the edits to the file, the last in the file first."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for at, _, removed, new in sorted(edits, key=lambda e: (e[0], e[1]), reverse=True):
        lines[at:at + removed] = new
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvc", required=True)
    ap.add_argument("--home", required=True)
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--only", default=None, help="run only cases whose name contains this")
    ap.add_argument("--update", action="store_true",
                    help="rewrite the exact output sections of the cases that differ")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    args.kvc = os.path.abspath(args.kvc)
    args.home = os.path.abspath(args.home)
    failed = 0
    total = 0
    updated = 0
    skipped = 0
    for path in args.files:
        srcdir = os.path.dirname(os.path.abspath(path))
        edits = []
        for case in parse(path):
            if args.only and args.only not in case["name"]:
                continue
            total += 1
            missing = missing_tools(case)
            if missing:
                # Said, and counted apart: a case that cannot run has not passed.
                skipped += 1
                print(f"SKIP {os.path.basename(path)}: {case['name']}\n"
                      f"not installed: {', '.join(missing)} (scripts/deps.sh installs it)\n")
                continue
            problems, got = run_case(case, args, srcdir)
            if problems and args.update and got:
                streams = [w for w, _ in problems if w in ("stdout", "stderr")]
                mend, left = updates(case, streams, got)
                if mend:
                    edits += mend
                    updated += 1
                    print(f"UPDATED {os.path.basename(path)}: {case['name']}")
                problems = [(w, m) for w, m in problems
                            if w not in ("stdout", "stderr") or w in left]
                if all(w == "run" for w, _ in problems):
                    problems = []
            if problems:
                failed += 1
                text = "\n".join(m for _, m in problems)
                print(f"FAIL {os.path.basename(path)}: {case['name']}\n{text}\n")
        if edits:
            rewrite(path, edits)
    print(f"{total - failed - skipped}/{total} cases passed" + (f", {updated} updated" if updated else "") +
          (f", {skipped} skipped (a tool is missing)" if skipped else ""))
    if failed:
        return 1
    # ctest shows a table whose every case was skipped as skipped (77).
    return 77 if skipped and skipped == total else 0

if __name__ == "__main__":
    sys.exit(main())
