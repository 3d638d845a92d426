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
"""
import os, re, shutil, subprocess, sys, tempfile, difflib, argparse

def parse(path):
    cases = []
    cur = None
    sect = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for ln in lines:
        if ln.startswith("=== "):
            cur = {"name": ln[4:].strip(), "files": [], "run": None, "status": 0,
                   "stdout": ("exact", []), "stderr": ("exact", [])}
            cases.append(cur)
            sect = None
            continue
        if cur is None:
            continue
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
            elif kind in ("stdout", "stderr"):
                mode = "exact"
                if len(words) > 1:
                    mode = {"~": "regex", "*": "any"}[words[1]]
                body = []
                cur[kind] = (mode, body)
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

def check(stream, mode, expected, actual, env):
    if mode == "any":
        return None
    exp_lines = [subst(l, env) for l in expected]
    if mode == "exact":
        exp = "\n".join(exp_lines) + ("\n" if exp_lines else "")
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

def run_case(case, args, srcdir):
    tmp = tempfile.mkdtemp(prefix="kvc-case-")
    try:
        env = {"tmp": tmp, "home": args.home, "src": srcdir, "kvc": args.kvc}
        for name, body, noeol in case["files"]:
            p = os.path.join(tmp, subst(name, env))
            os.makedirs(os.path.dirname(p), exist_ok=True)
            text = "\n".join(subst(l, env) for l in body)
            if body and not noeol:
                text += "\n"
            with open(p, "w", encoding="utf-8") as f:
                f.write(text)
        if not case["run"]:
            return "no '--- run' section"
        cmd = subst("\n".join(case["run"]), env)
        cmd = re.sub(r"(^|[;&|(]\s*|\s)kvc(?=\s|$)", lambda m: m.group(1) + args.kvc, cmd)
        penv = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp,
                "TMPDIR": tmp, "LC_ALL": "C", "PWD": tmp}
        p = subprocess.run(["/bin/sh", "-c", cmd], cwd=tmp, env=penv,
                           capture_output=True, timeout=args.timeout)
        out = p.stdout.decode("utf-8", "replace")
        err = p.stderr.decode("utf-8", "replace")
        problems = []
        if p.returncode != case["status"]:
            problems.append(f"status: expected {case['status']}, got {p.returncode}")
        for s in ("stdout", "stderr"):
            mode, body = case[s]
            r = check(s, mode, body, out if s == "stdout" else err, env)
            if r:
                problems.append(r)
        if problems and case["stderr"][0] == "any" and err:
            problems.append("stderr was:\n" + err)
        return "\n".join(problems) or None
    except subprocess.TimeoutExpired:
        return f"timed out after {args.timeout}s"
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvc", required=True)
    ap.add_argument("--home", required=True)
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--only", default=None, help="run only cases whose name contains this")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    args.kvc = os.path.abspath(args.kvc)
    args.home = os.path.abspath(args.home)
    failed = 0
    total = 0
    for path in args.files:
        srcdir = os.path.dirname(os.path.abspath(path))
        for case in parse(path):
            if args.only and args.only not in case["name"]:
                continue
            total += 1
            r = run_case(case, args, srcdir)
            if r:
                failed += 1
                print(f"FAIL {os.path.basename(path)}: {case['name']}\n{r}\n")
    print(f"{total - failed}/{total} cases passed")
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main())
