#!/usr/bin/env python3
"""Runs the runnable examples of README.md and docs/*.md and checks what they print.

usage: docs_test.py SOURCE_DIR BUILD_DIR PYTHON|none [FILE.md ...]

The rules (docs/design.md, "The docs test"):
- A ```sh block is runnable: it runs under bash -e -o pipefail, in a scratch
  directory of its own per Markdown file (the file's blocks run in order and
  share it), with the build's programs and scripts/ first on PATH.
- A ```python block is runnable too: it runs with the build's interpreter and
  the build's module on PYTHONPATH, in the same directory (skipped when the
  build has no Python module).
- A ```cpp block whose first line is "// file: NAME" is written to NAME in
  that directory, for the blocks after it to build; pkg-config finds the
  build tree's depthup (its uninstalled variant).
- A ```text block that follows a runnable block (nothing but blank lines
  between) is its expected standard output: each of its lines must appear in
  the output, in order. Words must be equal; numbers may differ by 1 % of the
  expected value or 0.005, whichever is larger; a word … (or ...) matches any
  one word.
- Every link to a file of the tree ([text](docs/x.md#heading)) must name a
  file that exists and, with #heading, a heading of it (GitHub's anchors).
- Every other block (```console, ```cpp, ```text elsewhere, plain fences) is
  shown, never run.
"""

import os
import re
import subprocess
import sys
import tempfile

NUMBER = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?%?$", re.IGNORECASE)
BLOCK_SECONDS = 60


def blocks(path):
    """Yields (language, first line number, text) for each fenced block."""
    language, start, lines = None, 0, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = re.match(r"^```\s*(\S*)\s*$", line.rstrip("\n"))
            if language is None and fence:
                language, start, lines = fence.group(1), number, []
            elif language is not None and line.startswith("```"):
                yield language, start, "".join(lines)
                language = None
            elif language is not None:
                lines.append(line)
            elif line.strip():
                yield None, number, ""  # prose: ends an expected-output pairing


def words_match(expected, actual):
    if expected in ("…", "..."):
        return True
    if NUMBER.match(expected) and NUMBER.match(actual):
        e, a = float(expected.rstrip("%")), float(actual.rstrip("%"))
        return abs(a - e) <= max(0.01 * abs(e), 0.005)
    return expected == actual


def line_matches(expected, actual):
    e, a = expected.split(), actual.split()
    return len(e) == len(a) and all(words_match(x, y) for x, y in zip(e, a))


def check_output(expected, output):
    """The first expected line not found in order, or None."""
    lines = output.splitlines()
    at = 0
    for want in expected.splitlines():
        if not want.strip():
            continue
        while at < len(lines) and not line_matches(want, lines[at]):
            at += 1
        if at == len(lines):
            return want
        at += 1
    return None


def run_file(path, source, build, python):
    failures, ran = [], 0
    scratch = tempfile.mkdtemp(prefix="depthup-docs-")
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([build, os.path.join(source, "scripts"), env.get("PATH", "")])
    env["PYTHONPATH"] = os.path.join(build, "python")
    env["DEPTHUP_SOURCE"] = source
    env["PKG_CONFIG_PATH"] = os.pathsep.join(
        [os.path.join(build, "pkgconfig-uninstalled")] + ([env["PKG_CONFIG_PATH"]] if env.get("PKG_CONFIG_PATH") else []))
    previous = None  # (name, output) of the last runnable block, until prose or another block
    for language, line, text in blocks(path):
        where = f"{os.path.relpath(path, source)}:{line}"
        if language == "sh" or (language == "python" and python != "none"):
            command = ["bash", "-e", "-o", "pipefail", "-c", text] if language == "sh" else [python, "-c", text]
            try:
                done = subprocess.run(command, cwd=scratch, env=env, capture_output=True, text=True,
                                      timeout=BLOCK_SECONDS)
            except subprocess.TimeoutExpired:
                failures.append(f"{where}: took more than {BLOCK_SECONDS} s")
                previous = None
                continue
            ran += 1
            if done.returncode != 0:
                failures.append(f"{where}: exit status {done.returncode}\n{text}--- stdout:\n{done.stdout}"
                                f"--- stderr:\n{done.stderr}")
                previous = None
            else:
                previous = (where, done.stdout)
        elif language == "cpp" and text.startswith("// file: "):
            name = text.split("\n", 1)[0][len("// file: "):].strip()
            with open(os.path.join(scratch, name), "w", encoding="utf-8") as f:
                f.write(text)
        elif language == "text" and previous:
            missing = check_output(text, previous[1])
            if missing is not None:
                failures.append(f"{previous[0]}: its output lacks the line\n  {missing}\n"
                                f"(expected at {where}); the output:\n{previous[1]}")
            previous = None
        else:
            previous = None
    return ran, failures


def anchor(heading):
    """GitHub's anchor of a heading: lower case, punctuation dropped, spaces to hyphens."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def broken_links(path, source):
    failures = []
    text = open(path, encoding="utf-8").read()
    prose = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if re.match(r"^[a-z]+:", target):
            continue
        name, _, fragment = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        where = os.path.relpath(path, source)
        if not os.path.exists(linked):
            failures.append(f"{where}: the link {target} names no file")
        elif fragment and linked.endswith(".md"):
            headings = re.findall(r"^#+ (.*)$", open(linked, encoding="utf-8").read(), flags=re.M)
            if fragment not in {anchor(h) for h in headings}:
                failures.append(f"{where}: the link {target} names no heading of {os.path.relpath(linked, source)}")
    return failures


def main():
    source, build, python = sys.argv[1:4]
    files = sys.argv[4:] or [os.path.join(source, "README.md")] + sorted(
        os.path.join(source, "docs", f) for f in os.listdir(os.path.join(source, "docs")) if f.endswith(".md"))
    total, failures = 0, []
    for path in files:
        ran, failed = run_file(path, source, build, python)
        failed += broken_links(path, source)
        print(f"{os.path.relpath(path, source)}: {ran} blocks run, {len(failed)} failed")
        total += ran
        failures += failed
    for f in failures:
        print("\nFAILED " + f)
    return 1 if failures or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
