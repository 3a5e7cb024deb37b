import colorsys
import json
import math
import subprocess

import pytest

from tesk import color


@pytest.mark.parametrize("rgb, hsv, hsl", [
    ((0, 0, 0), (None, None, 0), (None, None, 0)),         # black: only value / lightness
    ((128, 128, 128), (None, 0, 50), (None, 0, 50)),       # a grey: no hue
    ((255, 255, 255), (None, 0, 100), (None, 0, 100)),
    ((255, 0, 0), (0, 100, 100), (0, 100, 50)),
    ((0, 255, 0), (120, 100, 100), (120, 100, 50)),
    ((200, 30, 90), (339, 85, 78), (339, 67, 45)),         # HSL saturation is max - min
])
def test_rgb_hsv_hsl(rgb, hsv, hsl):
    assert color.rgb_to_hsv(rgb) == hsv
    assert color.rgb_to_hsl(rgb) == hsl
    if hsv[0] is not None:
        # Whole degrees and percent lose a little: back within one step of each channel.
        back = color.hsv_to_rgb(hsv)
        assert all(abs(a - b) <= 2 for a, b in zip(back, rgb)), (rgb, back)
        if hsl[1] == 100:  # the library's HSL saturation (max - min) is the usual one only here
            assert color.hsl_to_rgb(hsl) == rgb


def test_rgb_to_hsv_agrees_with_colorsys():
    levels = range(0, 256, 15)
    for rgb in ((r, g, b) for r in levels for g in levels for b in levels):
        h, s, v = colorsys.rgb_to_hsv(*(c / 255 for c in rgb))
        hue, saturation, value = color.rgb_to_hsv(rgb)
        # Rounded half up in single precision: a half may fall either way.
        assert abs(value - v * 100) <= 0.5 + 1e-4
        if max(rgb) == 0:
            assert (hue, saturation) == (None, None)
            continue
        assert abs(saturation - s * 100) <= 0.5 + 1e-4
        if saturation == 0:
            assert hue is None
        else:
            assert min(abs(hue - h * 360), 360 - abs(hue - h * 360)) <= 0.5 + 1e-4, rgb


def test_any_sequence_and_bad_input():
    assert color.rgb_to_hsv([255, 0, 0]) == color.rgb_to_hsv((255, 0, 0))
    assert color.rgb_to_hsv(range(0, 3)) == color.rgb_to_hsv((0, 1, 2))
    assert color.rgb_to_ypbpr([1, 1, 1]) == color.rgb_to_ypbpr((1.0, 1.0, 1.0))
    for bad, error in [((256, 0, 0), ValueError), ((-1, 0, 0), ValueError), ((1, 2), ValueError),
                       ((1, 2, 3, 4), ValueError), ("abc", TypeError), ((1.5, 0, 0), TypeError),
                       (5, TypeError), (b"\x01\x02\x03", TypeError)]:
        with pytest.raises(error):
            color.rgb_to_hsv(bad)
    with pytest.raises(ValueError):
        color.yuv_to_rgb((16, 128, 0))       # u is -128 to 127
    with pytest.raises(ValueError):
        color.hsv_to_rgb((-1, 0, 0))


def test_yuv():
    assert color.rgb_to_yuv((0, 0, 0))[0] == 16 and color.rgb_to_yuv((255, 255, 255))[0] == 235
    rgb, in_range = color.yuv_to_rgb((235, 0, 0))
    assert min(rgb) >= 254 and in_range          # truncated, not rounded
    for rgb in [(200, 30, 90), (12, 240, 100), (128, 128, 128)]:
        back, _ = color.yuv_to_rgb(color.rgb_to_yuv(rgb))
        assert all(abs(a - b) <= 3 for a, b in zip(back, rgb)), (rgb, back)
    assert color.yuv8_to_yuv32((255, 128, 128)) == (1.0, 0.0, 0.0)
    assert color.yuv32_to_yuv8((1.0, 0.0, 0.0)) == (255, 128, 128)
    y, hue, saturation = color.yuv32_to_yhs((0.5, 0.0, 0.25))
    assert (y, round(hue, 6), saturation) == (0.5, round(math.pi / 2, 6), 0.25)
    assert all(abs(a - b) < 1e-6 for a, b in zip(color.yhs_to_yuv32((y, hue, saturation)), (0.5, 0.0, 0.25)))
    assert color.yuv_to_hsv((16, 0, 0))[0] is None   # black has no hue


def test_normalised_and_analog():
    assert color.normalized_rgb_to_hsv((0.5, 0.5, 0.5)) == (None, 0.0, 0.5)
    assert color.normalized_rgb_to_hsl((0, 0, 0)) == (None, None, 0.0)
    r, g, b = color.normalized_hsv_to_rgb((0.0, 1.0, 1.0))
    assert (r, g, b) == (1.0, 0.0, 0.0)
    with pytest.raises(ValueError, match="outside 0 to 1"):
        color.normalized_hsv_to_rgb((1.5, 1.0, 1.0))
    assert color.normalized_hsl_to_rgb((1.5, 1.0, 0.5)) == (0.0, 0.0, 0.0)
    ypbpr = color.rgb_to_ypbpr((0.8, 0.2, 0.4))
    assert all(abs(a - b) < 1e-5 for a, b in zip(color.ypbpr_to_rgb(ypbpr), (0.8, 0.2, 0.4)))
    assert all(abs(a - b) < 1e-6 for a, b in zip(color.yiq_to_ypbpr(color.ypbpr_to_yiq(ypbpr)), ypbpr))
    assert color.ypbpr_to_hsl((0.5, 0.0, 0.0))[0] is None
    red_hue = color.pbpr_to_hue(color.rgb_to_ypbpr((1, 0, 0))[1:])
    assert min(red_hue, 1 - red_hue) < 1e-6      # pure red at 0 (a full turn)
    luma, chroma = color.rgb_to_ire((1, 1, 1))
    assert abs(luma - 100) < 1e-3 and abs(chroma) < 1e-3
    assert abs(color.rgb_to_mv((1, 1, 1))[0] - 100 * 7.142857) < 1e-2
    assert color.ypbpr_to_ire(color.rgb_to_ypbpr((0.3, 0.6, 0.9))) == pytest.approx(color.rgb_to_ire((0.3, 0.6, 0.9)), abs=1e-3)
    assert color.rgb_to_real_yuv((1, 1, 1))[0] == pytest.approx(1.0, abs=1e-5)
    assert color.ypbpr_to_real_yuv(color.rgb_to_ypbpr((1, 1, 1)))[0] == pytest.approx(1.0, abs=1e-5)
    assert color.hsl_to_hsv((0, 100, 50)) == (0, 100, 100) and color.hsv_to_hsl((0, 100, 100)) == (0, 100, 50)
    assert color.hsv_to_yuv((0, 0, 100))[0] == 235 and color.hsl_to_yuv((0, 0, 0))[0] == 16
    assert color.yuv_to_hsl((235, 0, 0))[2] == 100
    assert color.yuv_to_rgbf((235.0, 0.0, 0.0)) == (255, 255, 255)  # rounded to nearest


def test_legal_colours():
    assert color.make_rgb_web_safe((200, 100, 51)) == ((192, 96, 32), False)
    assert color.make_rgb_web_safe((224, 32, 0)) == ((224, 32, 0), True)
    assert color.make_rgb_ntsc_safe((255, 0, 0)) == ((255, 0, 0), True)


@pytest.mark.parametrize("rgb", [(128, 128, 128), (200, 30, 90), (0, 0, 0), (255, 255, 255), (12, 240, 100)])
def test_agrees_with_the_tool(tool, rgb):
    shown = json.loads(subprocess.run([tool, "color", "--json", "rgb", *map(str, rgb)], check=True,
                                      capture_output=True, text=True).stdout)
    assert list(color.rgb_to_hsv(rgb)) == shown["hsv"]
    assert list(color.rgb_to_hsl(rgb)) == shown["hsl"]
    assert list(color.rgb_to_yuv(rgb)) == shown["yuv"]
    ypbpr = color.rgb_to_ypbpr([c / 255 for c in rgb])
    assert list(ypbpr) == pytest.approx(shown["ypbpr"], abs=1e-6)
    assert list(color.ypbpr_to_yiq(ypbpr)) == pytest.approx(shown["yiq"], abs=1e-6)
    assert list(color.make_rgb_web_safe(rgb)) == [tuple(shown["web_safe"]["rgb"]), shown["web_safe"]["unchanged"]]
