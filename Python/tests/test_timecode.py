import pickle

import pytest

import tesk

DAY_2997DF = 2_589_408  # frames of 24 hours at 29.97 drop-frame


def drop_frame_labels():
    """Independent reference: every label of a day of 29.97 drop-frame timecode, in order
    (labels ;00 and ;01 of each minute's first second are skipped but every tenth minute's)."""
    seconds = ["%02d;%02d" % (second, frame) for second in range(60) for frame in range(30)]
    dropped = seconds[2:]
    labels = []
    for hour in range(24):
        for minute in range(60):
            prefix = "%02d:%02d:" % (hour, minute)
            labels.extend([prefix + rest for rest in (seconds if minute % 10 == 0 else dropped)])
    return labels


@pytest.mark.parametrize("rate, text, frames, shown", [
    ("29.97df", "00:01:00;02", 1800, "00:01:00;02"),
    ("29.97df", "00:10:00;00", 17982, "00:10:00;00"),
    ("29.97df", "01:00:00;00", 107892, "01:00:00;00"),
    ("29.97", "01:00:00;00", 108000, "01:00:00:00"),
    ("29.97ndf", "00:00:01:00", 30, "00:00:01:00"),
    ("59.94df", "00:01:00;04", 3600, "00:01:00;04"),
    ("25", "01:00:00:00", 90000, "01:00:00:00"),
    ("23.976", "00:00:01:00", 24, "00:00:01:00"),
    ("24", "10:00:00:00", 864000, "10:00:00:00"),
    ("12.5", "00:00:02:06", 32, "00:00:02:06"),  # counted 13 a second
    ("1000", "00:00:01:005", 1005, "00:00:01:005"),
    ("25", "-00:00:00:01", -1, "-00:00:00:01"),
])
def test_text_and_frames(rate, text, frames, shown):
    timecode = tesk.Timecode(text, rate=rate)
    assert timecode.frames == frames
    assert str(timecode) == shown
    assert str(tesk.Timecode(frames, rate=rate)) == shown
    assert timecode.rate == rate


@pytest.mark.parametrize("rate", tesk.RATES)
def test_every_rate_round_trips(rate):
    timecode = tesk.Timecode(0, rate=rate)
    for frames in (0, 1, 59, 1799, 17983, 123457, -1, -86400):
        text = str(tesk.Timecode(frames, rate=rate))
        assert tesk.Timecode(text, rate=rate).frames == frames, (rate, frames, text)
    assert timecode.fps > 0


@pytest.mark.parametrize("display, text, frames", [
    ("frames", "1234", 1234),
    ("feet16", "12+08", 12 * 16 + 8),
    ("feet40", "12+08", 12 * 40 + 8),
    ("hmsf", "00:00:01:05", 30 + 5),
])
def test_other_displays(display, text, frames):
    timecode = tesk.Timecode(text, rate="29.97", display=display)
    assert (timecode.frames, str(timecode), timecode.display) == (frames, text, display)
    assert tesk.Timecode(frames, rate="29.97", display=display) == timecode


def test_whole_day_at_2997_drop_frame():
    texts = tesk.Timecode.format_frames(range(DAY_2997DF), rate="29.97df")
    assert texts[0] == "00:00:00;00" and texts[-1] == "23:59:59;29"
    assert texts == drop_frame_labels()
    assert tesk.Timecode.parse_frames(texts, rate="29.97df") == list(range(DAY_2997DF))
    assert str(tesk.Timecode(DAY_2997DF)) == "24:00:00;00"  # hours do not wrap


@pytest.mark.parametrize("rate, text", [
    ("29.97df", "00:01:00;00"),   # a label drop-frame timecode skips
    ("29.97df", "00:01:00;01"),
    ("25", "00:00:00:25"),        # frames beyond the second
    ("25", "00:60:00:00"),
    ("25", "twelve"),
    ("25", ""),
    ("25", "00:00\x0000:01"),
])
def test_parse_errors_name_the_reason(rate, text):
    with pytest.raises(ValueError) as caught:
        tesk.Timecode(text, rate=rate)
    message = str(caught.value)
    assert repr(text) in message and "is not a timecode at " + rate in message
    assert "kBareFailure" in message and "drop-frame" in message
    with pytest.raises(ValueError):
        tesk.Timecode.parse_frames(["00:00:00:01", text], rate=rate)


def test_bad_arguments():
    with pytest.raises(ValueError, match="not a frame rate"):
        tesk.Timecode(0, rate="29.98")
    with pytest.raises(ValueError, match="not a display"):
        tesk.Timecode(0, display="reels")
    with pytest.raises(TypeError):
        tesk.Timecode(1.5)
    with pytest.raises(ValueError, match="beyond the range"):
        tesk.Timecode(2**62, rate="1000")
    with pytest.raises(OverflowError):
        tesk.Timecode(2**70)


def test_arithmetic():
    start = tesk.Timecode("00:00:59;29")
    assert str(start + 1) == "00:01:00;02"
    assert str(1 + start) == "00:01:00;02"
    assert str(start + 1 - 1) == "00:00:59;29"
    span = tesk.Timecode("00:00:01;00")
    assert str(start + span) == "00:01:01;01"
    assert (start + span - span) == start
    assert str(tesk.Timecode(0) - 1) == "-00:00:00;01"
    assert (start - start).frames == 0
    with pytest.raises(ValueError, match="beyond the range"):
        tesk.Timecode(0, rate="1000") + 2**62
    with pytest.raises(TypeError):
        start + 1.5


def test_comparison_and_hashing():
    a = tesk.Timecode("00:00:01;00")
    same = tesk.Timecode(30)
    later = a + 1
    assert a == same and hash(a) == hash(same) and len({a, same, later}) == 2
    assert a < later and later > a and a <= same and a >= same
    one_second_at_25 = tesk.Timecode("00:00:01:00", rate="25")
    assert one_second_at_25 != tesk.Timecode(25, rate="25", display="frames")  # another display
    assert a != one_second_at_25                                               # another rate...
    assert one_second_at_25 < a                                                # ...ordered by time
    assert a != "00:00:01;00"
    with pytest.raises(TypeError):
        a < 30


def test_repr_pickle_and_properties():
    timecode = tesk.Timecode("01:02:03;04")
    assert repr(timecode) == "tesk.Timecode('01:02:03;04', rate='29.97df')"
    assert eval(repr(timecode), {"tesk": tesk}) == timecode
    assert pickle.loads(pickle.dumps(timecode)) == timecode
    assert timecode.hmsf == (1, 2, 3, 4)
    assert timecode.drop_frame and not tesk.Timecode(0, rate="29.97").drop_frame
    assert timecode.ticks == timecode.frames * (tesk.TICKS_PER_SECOND * 1001 // 30000)
    assert abs(timecode.seconds - timecode.frames * 1001 / 30000) < 1e-9
    assert tesk.Timecode.from_ticks(timecode.ticks) == timecode
    assert tesk.Timecode(timecode, rate="25").ticks == timecode.ticks
    frames = tesk.Timecode("1234", rate="25", display="frames")
    assert repr(frames) == "tesk.Timecode('1234', rate='25', display='frames')"


def test_styles():
    minus_one = tesk.Timecode(-1, signed=False)
    assert str(minus_one) == "23:59:59;29"
    assert str(tesk.Timecode(30, compact=True)) == "1;00"
    assert str(tesk.Timecode(30, colon_before_frames=True)) == "00:00:01:00"
    with pytest.raises(ValueError):
        tesk.Timecode("1;00", strict=True)


def test_conform():
    conformed = tesk.Timecode("01:00:00:12", rate="25").conform("29.97df")
    assert (str(conformed), conformed.rate) == ("01:00:00;14", "29.97df")
    with pytest.raises(tesk.Error) as caught:
        tesk.Timecode(10, rate="25").conform("25", display="frames")
    assert caught.value.name == "kBareFailure"
    assert str(caught.value).startswith("kBareFailure: ")
    with pytest.raises(tesk.Error):
        tesk.Timecode(10, rate="25", display="frames").hmsf
