import codecs
import os
import pathlib
import zlib

import pytest

import tesk
from tesk import codepages, paths


@pytest.mark.parametrize("from_path, to_path, relative", [
    ("/a/b/c.txt", "/a/pics/d.png", "../pics/"),
    ("/a/c.txt", "/a/b/d.png", "./b/"),
    ("/a/b/c.txt", "/a/b/d.png", "."),
])
def test_relative(from_path, to_path, relative):
    assert paths.relative(from_path, to_path) == relative
    assert paths.relative(pathlib.PurePosixPath(from_path), to_path) == relative


@pytest.mark.parametrize("from_path, to_path", [("", "/a/b"), ("a.txt", "/a/b"), ("/a/b", "")])
def test_no_relative_path(from_path, to_path):
    with pytest.raises(ValueError, match="no relative path"):
        paths.relative(from_path, to_path)


def test_text_arithmetic():
    assert paths.split("/d/archive.tar.gz") == ("/d/", "archive.tar", ".gz")
    assert "".join(paths.split("/d/x.y/z")) == "/d/x.y/z"
    assert paths.combine("/a/", "./b//c") == "/a/b/c" and paths.combine("", "b") == ""
    assert paths.is_valid_file_name("ok name.txt")
    for bad in ("", ".", "..", "a/b", "a\x00b", "a:b", "x" * 256):
        assert not paths.is_valid_file_name(bad), bad
    assert paths.normalize("rel/x") == os.path.join(os.getcwd(), "rel/x")
    assert paths.temp_directory().endswith("/")


def test_names_that_are_not_utf8_cross_unchanged():
    raw = b"/tmp/caf\xe9-\xff.txt"
    name = os.fsdecode(raw)
    assert paths.native(name) == raw
    assert paths.from_native(raw) == name
    assert paths.split(raw)[1] == os.fsdecode(b"caf\xe9-\xff")


def test_unique(tmp_path):
    target = tmp_path / "take.txt"
    assert paths.unique(target) == str(target)
    target.write_text("x")
    (tmp_path / "take_1.txt").write_text("x")
    os.symlink(tmp_path / "nowhere", tmp_path / "take_2.txt")  # a dangling link still takes the name
    assert paths.unique(target) == str(tmp_path / "take_3.txt")
    assert not (tmp_path / "take_3.txt").exists()
    with pytest.raises(ValueError):
        paths.unique("")


def test_directory_registry():
    paths.register_directory("PyRoot", "/srv/media")
    paths.register_directory("PyClips", "$(PyRoot)clips")  # an expansion ends with "/"
    paths.register_directory("PyOther", "$(PyUnknown)/x")
    assert paths.find_directory("PyClips") == "/srv/media/clips/"
    assert paths.find_directory("PyOther") == "$(PyUnknown)/x/"
    paths.register_directory("PyRoot", "/elsewhere")
    assert paths.find_directory("PyClips") == "/elsewhere/clips/"
    paths.unregister_directory("PyRoot")
    paths.unregister_directory("PyNeverThere")
    assert paths.find_directory("PyRoot") is None
    assert paths.find_directory("PyClips") == "$(PyRoot)clips/"
    for bad in (("", "/x"), ("PyEmpty", "")):
        with pytest.raises(ValueError, match="empty"):
            paths.register_directory(*bad)
    with pytest.raises(ValueError):
        paths.find_directory("")


def test_directory_table():
    paths.register_table("PyTableA = /table/a\nPyTableB = $(PyTableA)b\n")
    assert paths.find_directory("PyTableB") == "/table/a/b/"
    with pytest.raises(tesk.Error) as caught:
        paths.register_table(b"PyTableC = /c\nno equals sign here\nPyTableD = /d\n")
    assert caught.value.name == "ePathNotFound" and str(caught.value).startswith("ePathNotFound: ")
    assert paths.find_directory("PyTableC") == "/c/" and paths.find_directory("PyTableD") is None


@pytest.mark.parametrize("codepage, codec, text", [
    (932, "cp932", "日本語のテキスト ｶﾅ"),
    (936, "gbk", "简体中文"),
    (949, "cp949", "한국어 텍스트"),
    (866, "cp866", "Привет, мир"),
    (10000, "mac_roman", "café – ©"),
    (1252, "cp1252", "naïve €"),
])
def test_code_pages_agree_with_python_codecs(codepage, codec, text):
    data = codecs.encode(text, codec)
    assert codepages.encode(codepage, text) == data
    assert codepages.decode(codepage, data) == text
    assert codepages.decode(codepage, b"a\x00b") == "a\x00b"  # zero bytes are text too
    assert codepages.is_known(codepage)


def test_code_page_failures():
    with pytest.raises(LookupError):
        codepages.decode(12345, b"x")
    with pytest.raises(LookupError):
        codepages.encode(12345, "x")
    assert not codepages.is_known(12345)
    with pytest.raises(ValueError):
        codepages.encode(866, "日本")
    for truncated in (b"\x81", b"\x82\xa0\x81"):  # a lead byte without its trail byte
        with pytest.raises(ValueError, match="not text of code page 932"):
            codepages.decode(932, truncated)
    with pytest.raises(TypeError):
        codepages.decode(932, "not bytes")


def test_crc32_agrees_with_zlib():
    samples = [b"", b"a", b"hello", bytes(range(256)) * 40, os.urandom(100_003)]
    for data in samples:
        assert tesk.crc32(data) == zlib.crc32(data)
        assert tesk.crc32(bytearray(data)) == zlib.crc32(data)
        assert tesk.crc32(memoryview(data)[1:]) == zlib.crc32(data[1:])
    whole = samples[-1]
    assert tesk.crc32(whole[5000:], tesk.crc32(whole[:5000])) == zlib.crc32(whole)
    with pytest.raises(TypeError):
        tesk.crc32("text")


def test_crc_table_is_the_librarys():
    table = tesk.crc_table()
    assert len(table) == 256 and table[:8] == bytes([0x00, 0x96, 0x2C, 0xBA, 0x19, 0x8F, 0x35, 0xA3])
    assert table[255] == 0x8D


def test_error_class():
    assert issubclass(tesk.Error, Exception) and not issubclass(tesk.Error, OSError)
    assert tesk.result_name(-1609629693) == "eFileNotFound" and tesk.result_name(12345) is None
