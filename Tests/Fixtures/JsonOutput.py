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

        # ls: one array of every DIR's paths, each with whether it is a directory.
        listed = os.path.join(work.encode(), b"listed")
        os.makedirs(os.path.join(listed, b"sub"))
        for name in (b"plain.txt", odd + b".log", b"quote\"and\\back", b"new\nline"):
            with open(os.path.join(listed, name), "wb") as out:
                out.write(b"x")
        os.symlink(b"sub", os.path.join(listed, b"to-sub"))
        paths = run_json(tesk, ["ls", "--json", "listed"], work)
        if paths is not None:
            got = sorted((entry["path"].encode("utf-8", "surrogateescape"), entry["directory"]) for entry in paths)
            want = sorted([(b"listed/" + name, False) for name in
                           (b"plain.txt", odd + b".log", b"quote\"and\\back", b"new\nline")]
                          + [(b"listed/sub", True), (b"listed/to-sub", True)])
            check("ls --json paths and kinds", got == want, repr(paths))
            check("ls --json objects hold path and directory only",
                  all(sorted(entry) == ["directory", "path"] for entry in paths), repr(paths))
        several = run_json(tesk, ["ls", "--json", "-r", "--sort", "listed/sub", "listed"], work)
        if several is not None:
            names = [entry["path"] for entry in several]
            check("ls --json of several DIR: one array, DIR after DIR",
                  names[0].startswith("listed/") and "listed/sub" in names and len(names) == 6, repr(several))
        empty = run_json(tesk, ["ls", "--json", "listed/sub"], work)
        check("ls --json of an empty directory", empty == [], repr(empty))
        filtered = run_json(tesk, ["ls", "--json", "--ext", "log", "listed"], work)
        if filtered is not None:
            check("ls --json --ext", [entry["path"].encode("utf-8", "surrogateescape") for entry in filtered]
                  == [b"listed/" + odd + b".log"] and filtered[0]["directory"] is False, repr(filtered))
        # A failure goes to standard error; the array still closes.
        failed = subprocess.run([tesk, "ls", "--json", "listed/sub", "missing"], cwd=work, capture_output=True,
                                text=True, timeout=60)
        check("ls --json with a missing DIR: exit 1, [] on standard output, the reason on standard error",
              failed.returncode == 1 and json.loads(failed.stdout) == []
              and failed.stderr == "tesk ls: 'missing': no such file or directory\n",
              "exit %d, stdout %r, stderr %r" % (failed.returncode, failed.stdout, failed.stderr))
        both = subprocess.run([tesk, "ls", "--json", "-0", "listed"], cwd=work, capture_output=True, text=True,
                              timeout=60)
        check("ls --json refuses -0", both.returncode == 2, repr(both))
        # defaults read --json of a domain another program wrote, every value kind.
        import datetime
        import plistlib
        config = os.path.join(work, "config")
        folder = os.path.join(config, "Tesk", "Preferences")
        os.makedirs(folder)
        with open(os.path.join(folder, "com.Norvane.Json.1.0.plist"), "wb") as domain:
            plistlib.dump({"Name": "caf\u00e9 \"x\"", "Count": -7, "On": True, "Ratio": 0.25,
                           "When": datetime.datetime(2200, 1, 1, 12, 30, 5), "Blob": b"\x00\xff",
                           "Sub": {"Deep": {"Leaf": 1}}}, domain)
        environment = dict(os.environ, XDG_CONFIG_HOME=config)
        run = subprocess.run([tesk, "defaults", "read", "com.Norvane.Json.1.0", "--json"], cwd=work, env=environment,
                             capture_output=True, text=True, timeout=60)
        try:
            values = json.loads(run.stdout)
        except ValueError:
            values = None
        check("defaults read --json", values == {"Name": "caf\u00e9 \"x\"", "Count": -7, "On": True, "Ratio": 0.25,
                                                  "When": {"date": "2200-01-01T12:30:05Z"}, "Blob": {"data": "00ff"},
                                                  "Sub": {"Deep": {"Leaf": 1}}}, repr(run.stdout) + run.stderr)
        one = subprocess.run([tesk, "defaults", "read", "com.Norvane.Json.1.0", "Sub", "--json"], cwd=work,
                             env=environment, capture_output=True, text=True, timeout=60)
        check("defaults read KEY --json", one.stdout.strip() == '{"Deep":{"Leaf":1}}', repr(one.stdout))

        # registry list --json of a key store file.
        store = os.path.join(work, "store.json")
        with open(store, "w") as keys:
            json.dump({"a": {"b": "", "c": ""}, "d": ""}, keys)
        top = run_json(tesk, ["registry", "list", store, "--json"], work)
        below = run_json(tesk, ["registry", "list", store, "a", "--json"], work)
        check("registry list --json", top is not None and sorted(top) == ["a", "d"]
              and below is not None and sorted(below) == ["b", "c"], repr((top, below)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
