import os
import plistlib
import subprocess

import pytest

import tesk

VALUES = {
    "text": "héllo \u2603 wörld",
    "empty": "",
    "negative": -(2**63),
    "largest": 2**63 - 1,
    "zero": 0,
    "yes": True,
    "no": False,
    "data": bytes(range(256)),
    "nothing": b"",
    "nested": {"width": 1024, "inner": {"name": "deep", "flag": False}},
}


def plist_of(config_home, domain):
    with open(os.path.join(config_home, "Tesk", "Preferences", domain + ".plist"), "rb") as file:
        return plistlib.load(file)


def run(tool, *arguments):
    return subprocess.run([tool, *arguments], capture_output=True, text=True)


def test_values_round_trip_and_the_file_reads_with_plistlib(config_home, domain):
    prefs = tesk.Preferences(domain)
    for name, value in VALUES.items():
        prefs[name] = value
    assert dict(prefs) == VALUES
    for name, value in VALUES.items():
        assert type(prefs[name]) is type(value)
    assert plist_of(config_home, domain) == VALUES


def test_unsigned_integers_keep_their_bits(config_home, domain):
    prefs = tesk.Preferences(domain)
    prefs["top"] = 2**64 - 1
    prefs["half"] = 2**63
    # The file holds one signed 64-bit integer: [] reads it signed, get_unsigned unsigned.
    assert (prefs["top"], prefs.get_unsigned("top")) == (-1, 2**64 - 1)
    assert (prefs["half"], prefs.get_unsigned("half")) == (-(2**63), 2**63)
    assert plist_of(config_home, domain) == {"top": -1, "half": -(2**63)}
    for bad in (2**64, -(2**63) - 1):
        with pytest.raises(ValueError, match="64-bit"):
            prefs["bad"] = bad
    with pytest.raises(KeyError):
        prefs.get_unsigned("missing")


def test_mapping_interface(domain):
    prefs = tesk.Preferences(domain)
    assert len(prefs) == 0 and list(prefs) == [] and prefs.get("a") is None
    prefs.update(b=2, a="one", c={"x": True})
    assert prefs.keys() == ["a", "b", "c"] and list(prefs) == ["a", "b", "c"] and len(prefs) == 3
    assert "a" in prefs and "c" in prefs and "z" not in prefs and 5 not in prefs
    assert prefs.get("z", 7) == 7 and prefs.setdefault("b", 9) == 2
    assert dict(prefs.items()) == {"a": "one", "b": 2, "c": {"x": True}}
    del prefs["a"]
    assert "a" not in prefs
    with pytest.raises(KeyError):
        del prefs["a"]
    with pytest.raises(KeyError):
        prefs["a"]
    assert prefs.pop("b") == 2
    # A dict replaces the whole sub-key.
    prefs["c"] = {"y": 1}
    assert prefs["c"] == {"y": 1}
    sub = prefs.subkey("c")
    sub["z"] = "live"
    assert prefs["c"] == {"y": 1, "z": "live"} and sub.path == "c"
    del prefs["c"]
    assert len(prefs) == 0


@pytest.mark.parametrize("value, error", [
    ([1, 2], TypeError),            # the registry keys write no arrays
    ((1,), TypeError),
    (1.5, TypeError),
    (None, TypeError),
    ({}, ValueError),               # an empty sub-key would not exist
    ({"a": {"b": {}}}, ValueError),
    ({"a": [1]}, TypeError),
    ({1: "x"}, TypeError),
])
def test_refused_values_change_nothing(config_home, domain, value, error):
    prefs = tesk.Preferences(domain)
    prefs["keep"] = {"a": 1}
    with pytest.raises(error):
        prefs["keep"] = value
    assert prefs["keep"] == {"a": 1} and plist_of(config_home, domain) == {"keep": {"a": 1}}


@pytest.mark.parametrize("name, value", [
    ("control", "a\x01b"),          # XML cannot carry it
    ("surrogate", "\udc80"),
    ("\udc80", "name"),
    ("nonchar", "\uffff"),
    ("a\x00b", "nul in a name"),
    ("nul", "a\x00b"),
])
def test_text_xml_cannot_carry_is_a_named_failure(config_home, domain, name, value):
    prefs = tesk.Preferences(domain)
    prefs["keep"] = 1
    with pytest.raises(tesk.Error) as caught:
        prefs[name] = value
    error = caught.value
    assert isinstance(error, Exception) and not isinstance(error, OSError)
    assert error.name == "eUnknown" and error.result == -1609629695 and tesk.result_name(error.result) == "eUnknown"
    assert str(error).startswith("eUnknown: ") and domain in str(error)
    assert plist_of(config_home, domain) == {"keep": 1}


def test_deep_nesting(config_home, domain):
    prefs = tesk.Preferences(domain)
    deep = {"leaf": 1}
    for level in range(40):
        deep = {"level%d" % level: deep}
    prefs["deep"] = deep
    assert prefs["deep"] == deep and plist_of(config_home, domain)["deep"] == deep
    for level in range(40):
        deep = {"level%d" % level: deep}
    with pytest.raises(ValueError, match="nested too deep"):
        prefs["deeper"] = deep
    assert "deeper" not in prefs


def test_bad_domains():
    for bad in ("Editor", "com.", "com.Norvane", "org.example.App"):
        with pytest.raises(ValueError, match="neither an application identifier"):
            tesk.Preferences(bad)


def test_key_path_domain(config_home):
    prefs = tesk.Preferences("Software\\Norvane\\PyPathEditor\\3.0\\Settings")
    prefs["answer"] = 42
    assert plist_of(config_home, "com.Norvane.PyPathEditor.3.0") == {"Settings": {"answer": 42}}
    assert tesk.Preferences("com.Norvane.PyPathEditor.3.0")["Settings"] == {"answer": 42}


def test_with_block_writes_once_at_the_end(config_home, domain):
    with tesk.Preferences(domain) as prefs:
        prefs["first"] = 1
        prefs["second"] = {"x": "y"}
        assert not os.path.exists(os.path.join(config_home, "Tesk", "Preferences", domain + ".plist"))
        assert prefs["first"] == 1
    assert plist_of(config_home, domain) == {"first": 1, "second": {"x": "y"}}
    prefs["third"] = 3  # outside the block, written at once
    assert plist_of(config_home, domain)["third"] == 3


def test_unwritable_domain_raises_named_errors(config_home, domain):
    folder = os.path.join(config_home, "Tesk", "Preferences")
    os.makedirs(os.path.join(folder, domain + ".plist"))  # a directory where the file should be
    prefs = tesk.Preferences(domain)
    with pytest.raises(tesk.Error) as caught:
        prefs["a"] = 1
    assert caught.value.name is not None and str(caught.value).startswith(caught.value.name + ": ")
    with pytest.raises(tesk.Error):
        prefs.synchronize()
    assert os.path.isdir(os.path.join(folder, domain + ".plist"))


def test_python_writes_the_tool_reads(tool, domain):
    prefs = tesk.Preferences(domain)
    prefs["text"] = 'say "hi"'
    prefs["count"] = -12
    prefs["big"] = 2**64 - 1
    prefs["flag"] = True
    prefs["blob"] = b"\x00\x01\x02\x03\xfe"
    prefs["window"] = {"width": 800}
    expected = {"text": '"say \\"hi\\""', "count": "-12", "big": "-1", "flag": "1", "blob": "<00010203 fe>"}
    for name, text in expected.items():
        result = run(tool, "defaults", "read", domain, name)
        assert (result.returncode, result.stdout) == (0, text + "\n"), name
    result = run(tool, "defaults", "read", domain, "window")
    assert result.returncode == 0 and "width = 800;" in result.stdout
    del prefs["text"]
    assert run(tool, "defaults", "read", domain, "text").returncode == 1


def test_the_tool_writes_python_reads(tool, domain):
    prefs = tesk.Preferences(domain)
    assert len(prefs) == 0  # the domain is read now, before the tool writes
    for arguments in (["text", "-string", "ünïcode"], ["count", "-int", "-7"], ["big", "-int", "18446744073709551615"],
                      ["flag", "-bool", "yes"], ["blob", "-data", "00ff10"]):
        result = run(tool, "defaults", "write", domain, *arguments)
        assert result.returncode == 0, result.stderr
    assert "text" not in prefs  # what another process wrote shows after synchronising
    prefs.synchronize()
    assert dict(prefs) == {"text": "ünïcode", "count": -7, "big": -1, "flag": True, "blob": b"\x00\xff\x10"}
    assert prefs.get_unsigned("big") == 2**64 - 1
    # Both sides' changes survive: Python writes, the tool writes another, Python synchronises.
    prefs["mine"] = "python"
    assert run(tool, "defaults", "write", domain, "theirs", "-string", "tool").returncode == 0
    with prefs:
        prefs["inside"] = 1
    assert prefs["theirs"] == "tool" and prefs["mine"] == "python"
    assert run(tool, "defaults", "read", domain, "inside").stdout == "1\n"
