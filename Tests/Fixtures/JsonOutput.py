#!/usr/bin/env python3
"""The --json form of tesk's commands, read by Python's own json parser.

Each case runs the real tesk in a scratch directory and checks what a script
would read from it: one JSON value on one line, with the fields and values
the text form shows.

Usage: JsonOutput.py TESK
"""
import json
import os
import subprocess
import sys
import tempfile

failures = 0


def check(what, condition, detail=""):
    global failures
    print("%s: %s%s" % ("ok" if condition else "FAILED", what, "" if condition else " -- " + detail))
    if not condition:
        failures += 1


def run_json(tesk, arguments, cwd, expected_exit=0):
    run = subprocess.run([tesk] + arguments, cwd=cwd, capture_output=True, text=True, timeout=60)
    lines = run.stdout.splitlines()
    detail = "exit %d, stdout %r, stderr %r" % (run.returncode, run.stdout, run.stderr)
    if run.returncode != expected_exit or len(lines) != 1:
        check("tesk %s: exit %d and one line" % (" ".join(arguments), expected_exit), False, detail)
        return None
    try:
        return json.loads(lines[0])
    except ValueError as error:
        check("tesk %s: parses as JSON" % " ".join(arguments), False, "%s: %s" % (error, detail))
        return None


def main(tesk):
    with tempfile.TemporaryDirectory() as work:
        timecode = run_json(tesk, ["timecode", "00:01:00;02", "--rate", "29.97df", "--to", "25", "--json"], work)
        if timecode is not None:
            check("timecode value", timecode["value"] == {"timecode": "00:01:00;02", "rate": "29.97df",
                                                          "frame": 1800, "seconds": 60.06}, repr(timecode))
            check("timecode conformed", timecode["conformed"]["timecode"] == "00:01:00:02"
                  and timecode["conformed"]["frame"] == 1502, repr(timecode))
        negative = run_json(tesk, ["timecode", "-1", "--rate", "25", "--json"], work)
        if negative is not None:
            check("a negative timecode keeps its sign", negative["value"]["frame"] == -1
                  and negative["value"]["timecode"].startswith("-") and "conformed" not in negative, repr(negative))

        color = run_json(tesk, ["color", "rgb", "208", "161", "43", "--json"], work)
        if color is not None:
            check("color forms", color["rgb"] == [208, 161, 43] and color["hsv"] == [43, 79, 82]
                  and color["yuv"] == [154, -59, 29] and color["web_safe"] == {"rgb": [192, 160, 32], "unchanged": False},
                  repr(color))
            check("color reals", abs(color["ypbpr"][0] - 0.6337) < 1e-4 and len(color["mv"]) == 2, repr(color))
        grey = run_json(tesk, ["color", "hsv", "0", "0", "50", "--json"], work)
        if grey is not None:
            check("a grey has no hue", grey["hsv"][0] is None and grey["hsl"][0] is None, repr(grey))

        system = run_json(tesk, ["sysinfo", "--json"], work)
        if system is not None:
            check("sysinfo", system["processors"] >= 1 and isinstance(system["features"], list)
                  and 0 < system["physical_memory"]["available"] <= system["physical_memory"]["total"],
                  repr(system))

        # A file name that is not UTF-8 comes back as the escapes Python decodes with surrogateescape.
        odd = b"caf\xe9"
        os.mkdir(os.path.join(work.encode(), odd))
        volumes = run_json(tesk, ["df", "--json", odd.decode("utf-8", "surrogateescape")], work)
        if volumes is not None:
            check("df names a path in bytes it was given", len(volumes) == 1
                  and volumes[0]["path"].encode("utf-8", "surrogateescape") == odd, repr(volumes))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
