#!/usr/bin/env python3
"""Runs the tool examples of the README as a user pastes them into bash.

Every fenced `sh` block of README.md that calls build/release/bin/tesk runs in
a fresh temporary directory, with that path pointing at the tesk under test.
A block passes when bash runs it to the end and none of its commands ends in
a usage error (exit 2), a missing command or a signal, and, when it sets trace.file, the trace file it names then holds a
line (a trace example that traces nothing teaches nothing).

Usage: ReadmeExamples.py README TESK
"""
import os
import re
import subprocess
import sys
import tempfile

BLOCK = re.compile(r"^```sh\n(.*?)^```$", re.S | re.M)
TOOL = "build/release/bin/tesk"
CALLS_TOOL = re.compile(r"(^|[\s;&|(])build/release/bin/tesk(\s|$)", re.M)


def main(readme, tesk):
    with open(readme, encoding="utf-8") as source:
        blocks = [block for block in BLOCK.findall(source.read()) if CALLS_TOOL.search(block)]
    if not blocks:
        print("no tool examples found in %s" % readme)
        return 1
    failures = 0
    for block in blocks:
        with tempfile.TemporaryDirectory() as work:
            os.makedirs(os.path.join(work, "build/release/bin"))
            os.symlink(tesk, os.path.join(work, TOOL))
            trace = re.search(r"trace\.file=([^;\"'\s]+)", block)
            # Each command of the block counts, not only the last one.
            script = "trap 'status=$?; [ $status -ge 2 ] && exit $status' ERR\n" + block
            if trace:
                # The example's trace file, moved into the scratch directory.
                script = script.replace(trace.group(1), os.path.join(work, "example.trace"))
            environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
            run = subprocess.run(["bash", "-c", script], cwd=work, env=environment,
                                 capture_output=True, text=True, timeout=120)
            problem = None
            if run.returncode < 0 or run.returncode >= 2:
                problem = "exit %d" % run.returncode
            elif trace:
                path = os.path.join(work, "example.trace")
                if not os.path.exists(path) or not open(path).read().strip():
                    problem = "no trace line written"
            print("%s: %s" % ("FAILED" if problem else "ok", " ".join(block.split())))
            if problem:
                failures += 1
                print("  %s\n  stdout: %s\n  stderr: %s" % (problem, run.stdout.strip(), run.stderr.strip()))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
