// tesk.Timecode: Tesk::Timecode at the named frame rates of the tesk tool,
// with frame arithmetic, comparison and hashing, and the bulk conversions.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Binding.h"
#include "TeskTimecode.h"

namespace teskpy {

namespace {

namespace mt = nuvamediatypes;

// The drop-frame flag stands beside the rate because it changes the labels and not the speed:
// '29.97ndf' and '29.97df' share one rate. The table of these entries is static, so references and
// pointers into it stay valid for the whole process.
struct NamedRate {
    const char* name;
    Tesk::FrameRate rate;
    bool dropFrame;
};

// The rate names of `tesk timecode`, and the audio rates.
const NamedRate kNamedRates[] = {
    {"10", mt::kFrameRate_Video10, false},          {"12", mt::kFrameRate_Video12, false},
    {"12.5", mt::kFrameRate_Video12_5, false},      {"15", mt::kFrameRate_Video15, false},
    {"23.976", mt::kFrameRate_23976, false},        {"24", mt::kFrameRate_Film24, false},
    {"25", mt::kFrameRate_VideoPAL, false},         {"29.97", mt::kFrameRate_VideoNTSC, false},
    {"29.97ndf", mt::kFrameRate_VideoNTSC, false},  {"29.97df", mt::kFrameRate_VideoNTSC, true},
    {"30", mt::kFrameRate_Video30, false},          {"50", mt::kFrameRate_VideoPAL_HD, false},
    {"59.94", mt::kFrameRate_VideoNTSC_HD, false},  {"59.94ndf", mt::kFrameRate_VideoNTSC_HD, false},
    {"59.94df", mt::kFrameRate_VideoNTSC_HD, true}, {"60", mt::kFrameRate_Video60, false},
    {"100", mt::kFrameRate_Video100, false},        {"1000", mt::kFrameRate_Video1000, false},
    {"8000", mt::kFrameRate_Audio8000, false},      {"11025", mt::kFrameRate_Audio11025, false},
    {"22050", mt::kFrameRate_Audio22050, false},    {"32000", mt::kFrameRate_Audio32000, false},
    {"44100", mt::kFrameRate_Audio44100, false},    {"48000", mt::kFrameRate_Audio48000, false},
    {"88200", mt::kFrameRate_Audio88200, false},    {"96000", mt::kFrameRate_Audio96000, false},
    {"192000", mt::kFrameRate_Audio192000, false},
};

// A display that does not depend on the rate. "timecode" does depend on it, so it is absent from
// the table and FindDisplay handles it separately.
struct NamedDisplay {
    const char* name;
    Tesk::TimeDisplay display;
};

// "timecode" is the rate's own timecode display (GetTimecodeDisplayForRate).
const NamedDisplay kNamedDisplays[] = {
    {"frames", mt::kTimeDisplay_Frames},
    {"feet16", mt::kTimeDisplay_FeetFrames35mm},
    {"feet40", mt::kTimeDisplay_FeetFrames16mm},
    {"samples", mt::kTimeDisplay_AudioSamples},
    {"hmsf", mt::kTimeDisplay_Timecode},
};

// Parse appends this to its error. It lists the rules together because Parse does not learn which
// of them the text broke.
constexpr const char* kAcceptedForms =
    "expected a frame count or [[[hh:]mm:]ss:]ff with ':', ';' or '.' between the fields, minutes and seconds "
    "below 60, frames below the frames of a second, no label that drop-frame timecode skips, and a time "
    "within the range of media times (about 10086 hours either way)";

// Builds "'10', '12', ..." from the table, so the class documentation and the error of FindRate
// follow it when a rate is added.
std::string RateNames() {
    std::string names;
    for (const NamedRate& named : kNamedRates) names += (names.empty() ? "'" : ", '") + std::string(named.name) + "'";
    return names;
}

// The text must match a table entry exactly; '24.0' is not found although '24' is. The reference
// returned points into the static table, and PyTimecode keeps its address.
const NamedRate& FindRate(const std::string& inName) {
    for (const NamedRate& named : kNamedRates)
        if (inName == named.name) return named;
    throw py::value_error("'" + inName + "' is not a frame rate (one of " + RateNames() + "; df: drop-frame)");
}

// The display and its name for a display name (None: the rate's timecode).
std::pair<Tesk::TimeDisplay, std::string> FindDisplay(const NamedRate& inRate, const py::object& inName) {
    // None is recorded under the name "timecode", so a value made with the default and one made
    // with display='timecode' look the same in Repr and in pickles.
    if (inName.is_none()) return {mt::GetTimecodeDisplayForRate(inRate.rate, inRate.dropFrame), "timecode"};
    const std::string name = py::cast<std::string>(inName);
    if (name == "timecode") return {mt::GetTimecodeDisplayForRate(inRate.rate, inRate.dropFrame), name};
    for (const NamedDisplay& named : kNamedDisplays)
        if (name == named.name) return {named.display, name};
    throw py::value_error("'" + name + "' is not a display (timecode, frames, feet16, feet40, samples, hmsf)");
}

// The defaults match those of the Python constructor, so from_ticks, which takes no such
// arguments, gives the same style as Timecode(value).
struct Options {
    bool mSigned = true;
    bool mStrict = false;
    bool mCompact = false;
    bool mColonBeforeFrames = false;

    Tesk::Timecode::Style GetStyle() const {
        Tesk::Timecode::Style style;
        // The sense is reversed: compact means no full width. The pickling code turns it back with
        // mFullWidth == 0, so the two places must change together.
        style.mFullWidth = mCompact ? 0 : 1;
        style.mColonBeforeFrames = mColonBeforeFrames;
        style.mSignedNegative = mSigned;
        style.mStrict = mStrict;
        return style;
    }
};

// The frame that holds the time (rounded toward the earlier frame).
long long FrameOf(Tesk::TickTime inTime, Tesk::FrameRate inRate) {
    const long long perFrame = inRate.GetTicksPerFrame();
    long long frame = inTime.GetTicks() / perFrame;
    // C++ division rounds toward zero, which is the later frame for a negative time. With 10 ticks
    // a frame, -15 divides to -1 with a remainder and is corrected to -2; -20 divides evenly and
    // stays -2; 15 gives 1.
    if (inTime.GetTicks() % perFrame != 0 && inTime.GetTicks() < 0) --frame;
    return frame;
}

// A Python int as a frame count: OverflowError beyond 64 bits, TypeError for anything but an int.
long long FrameCount(py::handle inValue) {
    // A float is refused even when it is a whole number. A bool passes, being an int in Python,
    // and True counts as 1.
    if (!PyLong_Check(inValue.ptr()))
        throw py::type_error(std::string("a frame count is an int, not '") + Py_TYPE(inValue.ptr())->tp_name + "'");
    int overflow = 0;
    // This call reports a value outside 64 bits through overflow and sets no Python error for it,
    // so the message can be chosen here.
    const long long frames = PyLong_AsLongLongAndOverflow(inValue.ptr(), &overflow);
    if (overflow != 0) {
        PyErr_SetString(PyExc_OverflowError, "the frame count does not fit 64 bits");
        throw py::error_already_set();
    }
    return frames;
}

Tesk::TickTime TimeOfFrames(long long inFrames, Tesk::FrameRate inRate) {
    Tesk::TickTime time = mt::kTime_Zero;
    // The library does the multiplication by the length of a frame and reports a result out of
    // range by returning false; multiplying here could overflow without notice.
    if (!time.AddFrames(inFrames, inRate))
        throw py::value_error(std::to_string(inFrames) + " frames is beyond the range of media times");
    return time;
}

// Copies element by element, which is enough for the digits and separators in the library's own
// timecode text. Text from callers is shown with repr instead.
std::string AsText(const Tesk::String& inText) { return std::string(inText.begin(), inText.end()); }

// A value type: operations return a changed copy, and the bindings offer no way to alter an
// existing object, which lets the hash stay constant. mRate points into the static rate table and
// is not owned. It is kept with mDisplayName because the names are needed for repr, errors and
// pickling, and both must agree with the rate and display inside mTimecode.
struct PyTimecode {
    Tesk::Timecode mTimecode;
    const NamedRate* mRate = nullptr;
    std::string mDisplayName;

    // Starts at time zero. Callers set the actual time afterwards, since reading a text needs the
    // rate, display and style to be in place already.
    PyTimecode(const NamedRate& inRate, const std::pair<Tesk::TimeDisplay, std::string>& inDisplay,
               const Options& inOptions)
        : mTimecode(mt::kTime_Zero, inRate.rate, inDisplay.first, inOptions.GetStyle()), mRate(&inRate),
          mDisplayName(inDisplay.second) {}

    // Sets the time the text denotes; ValueError with the reason when none.
    void Parse(const py::handle& inText) {
        const Tesk::String text = ToString(inText);
        // The text is read by the rate, display and style given to the constructor. The wording of
        // the error follows the display, for example "is not a timecode at 25" or "is not a frames
        // value at 25".
        if (!Tesk::ResultSucceeded(mTimecode.SetTime(text))) {
            throw py::value_error(py::repr(inText).cast<std::string>() + " is not a " +
                                  (mDisplayName == "timecode" ? "timecode" : mDisplayName + " value") + " at " +
                                  mRate->name + ": " + DescribeResult(Tesk::kBareFailure) + " (" + kAcceptedForms +
                                  ")");
        }
    }

    Tesk::TickTime GetTime() const { return mTimecode.GetTime(); }
    long long GetFrames() const { return FrameOf(GetTime(), mRate->rate); }

    // Copying the whole object carries over the rate, display and style, so that t + n keeps the
    // look of t.
    PyTimecode WithTime(Tesk::TickTime inTime) const {
        PyTimecode copy = *this;
        copy.mTimecode.SetTime(inTime);
        return copy;
    }

    PyTimecode PlusFrames(long long inFrames) const {
        // Works on a local copy of the time, so a failed addition leaves this object as it was.
        // inFrames may be negative, which is how subtraction of frames uses this method.
        Tesk::TickTime time = GetTime();
        if (!time.AddFrames(inFrames, mRate->rate))
            throw py::value_error(AsText(mTimecode.GetString()) + " + " + std::to_string(inFrames) +
                                  " frames is beyond the range of media times");
        return WithTime(time);
    }

    PyTimecode PlusTime(Tesk::TickTime inSpan, bool inSubtract) const {
        const Tesk::TickTime time = inSubtract ? GetTime() - inSpan : GetTime() + inSpan;
        // The sum gives no separate sign of overflow, so it is recognised by its value: a result
        // at either end of the range counts as beyond it, as does an invalid one. Neither end
        // value can therefore come out of t + u or t - u.
        if (time == mt::kTime_Max || time == mt::kTime_Min || !time.IsValid())
            throw py::value_error("the sum is beyond the range of media times");
        return WithTime(time);
    }

    std::string Repr() const {
        std::string text = "tesk.Timecode(" + py::repr(FromString(mTimecode.GetString())).cast<std::string>() +
                           ", rate='" + mRate->name + "'";
        // The default display is left out to keep the text short. The style options do not appear
        // either; equality ignores them, so the evaluated text can still compare equal.
        if (mDisplayName != "timecode") text += ", display='" + mDisplayName + "'";
        return text + ")";
    }
};

// Four bools in a row are easily swapped without an error from the compiler. The order is signed,
// strict, compact, colon, and the callers follow it.
Options MakeOptions(bool inSigned, bool inStrict, bool inCompact, bool inColon) {
    Options options;
    options.mSigned = inSigned;
    options.mStrict = inStrict;
    options.mCompact = inCompact;
    options.mColonBeforeFrames = inColon;
    return options;
}

} // namespace

void AddTimecode(py::module_& ioModule) {
    // Built when the function runs, because it includes the names from the rate table. Being
    // static, the string keeps the pointer from c_str valid after the function returns.
    static const std::string sDoc = std::string(
        "A time on a media timeline at a frame rate, shown in a display (Tesk::Timecode).\n\n"
        "Timecode(value=0, rate='29.97df', display=None, *, signed=True, strict=False,\n"
        "         compact=False, colon_before_frames=False)\n\n"
        "value: a frame count (int), the text of a timecode (str) or another Timecode (its\n"
        "time). rate: one of " + RateNames() + "\n"
        "('df': drop-frame; '29.97' is non-drop). display: None or 'timecode' for the rate's\n"
        "own timecode, 'frames', 'feet16', 'feet40', 'samples' (audio rates) or 'hmsf'.\n"
        "signed: negative times with '-' (else on the 24-hour clock); strict: SMPTE text only;\n"
        "compact: leading zero fields left out; colon_before_frames: ':' in drop-frame text.\n\n"
        "Text that is not a timecode of the display raises ValueError with the reason.\n"
        "t + n and t - n move by n frames; t + u and t - u add or subtract the time of\n"
        "another Timecode (the result keeps t's rate). Timecodes are equal when time, rate\n"
        "and display are; they order by time.");
    py::class_<PyTimecode> timecode(ioModule, "Timecode", sDoc.c_str());
    timecode.def(py::init([](py::object inValue, const std::string& inRate, py::object inDisplay, bool inSigned,
                             bool inStrict, bool inCompact, bool inColon) {
                     // The rate comes first because both the default display and the meaning of a
                     // frame count depend on it.
                     const NamedRate& rate = FindRate(inRate);
                     PyTimecode result(rate, FindDisplay(rate, inDisplay), MakeOptions(inSigned, inStrict, inCompact, inColon));
                     if (py::isinstance<PyTimecode>(inValue)) {
                         // Takes over the time alone, not the rate, display or style of the other
                         // object. At a different rate that time may lie between two frames;
                         // frames then gives the earlier one.
                         result.mTimecode.SetTime(inValue.cast<const PyTimecode&>().GetTime());
                     } else if (PyUnicode_Check(inValue.ptr())) {
                         result.Parse(inValue);
                     } else if (PyLong_Check(inValue.ptr())) {
                         result.mTimecode.SetTime(TimeOfFrames(FrameCount(inValue), rate.rate));
                     } else {
                         throw py::type_error(std::string("a Timecode is made from an int, a str or a Timecode, not '") +
                                              Py_TYPE(inValue.ptr())->tp_name + "'");
                     }
                     return result;
                 }),
                 py::arg("value") = 0, py::arg("rate") = "29.97df", py::arg("display") = py::none(), py::kw_only(),
                 py::arg("signed") = true, py::arg("strict") = false, py::arg("compact") = false,
                 py::arg("colon_before_frames") = false);
    timecode.def_static(
        "from_ticks",
        [](long long inTicks, const std::string& inRate, py::object inDisplay) {
            const NamedRate& rate = FindRate(inRate);
            // This value is the library's mark for an invalid time, so it is refused before it can
            // be stored as if it were a time.
            if (inTicks == mt::kTime_Invalid.GetTicks()) throw py::value_error("the smallest 64-bit value is no time");
            PyTimecode result(rate, FindDisplay(rate, inDisplay), Options());
            result.mTimecode.SetTime(Tesk::TickTime(inTicks));
            return result;
        },
        py::arg("ticks"), py::arg("rate") = "29.97df", py::arg("display") = py::none(),
        "from_ticks(ticks, rate='29.97df', display=None) -> Timecode\n\n"
        "The Timecode of a time in ticks (TICKS_PER_SECOND a second).");
    timecode.def_static(
        "format_frames",
        [](py::iterable inFrames, const std::string& inRate, py::object inDisplay, bool inSigned) {
            const NamedRate& rate = FindRate(inRate);
            // One object serves the whole loop and just its time changes, which saves looking up
            // the rate and display for each count.
            PyTimecode work(rate, FindDisplay(rate, inDisplay), MakeOptions(inSigned, false, false, false));
            py::list texts;
            for (py::handle frame : inFrames) {
                // A count of the wrong type or out of range throws from here, and the list built
                // so far is dropped.
                work.mTimecode.SetTime(TimeOfFrames(FrameCount(frame), rate.rate));
                texts.append(FromString(work.mTimecode.GetString()));
            }
            return texts;
        },
        py::arg("frames"), py::arg("rate") = "29.97df", py::arg("display") = py::none(), py::kw_only(),
        py::arg("signed") = true,
        "format_frames(frames, rate='29.97df', display=None, *, signed=True) -> list[str]\n\n"
        "str(Timecode(n, rate, display)) of every frame count n of an iterable, in one call.");
    timecode.def_static(
        "parse_frames",
        [](py::iterable inTexts, const std::string& inRate, py::object inDisplay, bool inStrict) {
            const NamedRate& rate = FindRate(inRate);
            // Signed is fixed to true, as in the constructor's default, and just strict is left to
            // the caller.
            PyTimecode work(rate, FindDisplay(rate, inDisplay), MakeOptions(true, inStrict, false, false));
            py::list frames;
            for (py::handle text : inTexts) {
                // Parse replaces the time left by the previous text, so nothing carries over from
                // one item to the next. The error it throws quotes the text that failed.
                work.Parse(text);
                frames.append(work.GetFrames());
            }
            return frames;
        },
        py::arg("texts"), py::arg("rate") = "29.97df", py::arg("display") = py::none(), py::kw_only(),
        py::arg("strict") = false,
        "parse_frames(texts, rate='29.97df', display=None, *, strict=False) -> list[int]\n\n"
        "Timecode(text, rate, display).frames of every text of an iterable, in one call;\n"
        "ValueError (with the reason) at the first text that is not a timecode.");
    timecode.def_property_readonly("frames", &PyTimecode::GetFrames,
                                   "The frame that holds the time (counted from 0, the earlier frame for a time between two).");
    timecode.def_property_readonly("ticks", [](const PyTimecode& inSelf) { return inSelf.GetTime().GetTicks(); },
                                   "The time in ticks.");
    timecode.def_property_readonly("seconds", [](const PyTimecode& inSelf) { return inSelf.GetTime().GetSeconds(); },
                                   "The time in seconds (a float, inexact for most times).");
    // Gives the name that was asked for: '29.97' and '29.97ndf' stay apart here although they
    // describe the same rate and compare equal.
    timecode.def_property_readonly("rate", [](const PyTimecode& inSelf) { return inSelf.mRate->name; },
                                   "The rate name ('29.97df').");
    timecode.def_property_readonly("display", [](const PyTimecode& inSelf) { return inSelf.mDisplayName; },
                                   "The display name ('timecode', 'frames', ...).");
    timecode.def_property_readonly("drop_frame", [](const PyTimecode& inSelf) {
        // Asks the display in use and not the dropFrame flag of the rate table, so the answer
        // follows the display chosen for this value.
        return mt::IsDropFrameTimeDisplay(inSelf.mTimecode.GetFormat());
    }, "True for a drop-frame display.");
    timecode.def_property_readonly("fps", [](const PyTimecode& inSelf) { return inSelf.mRate->rate.GetFramesPerSecond(); },
                                   "Frames a second (30000/1001 for 29.97).");
    timecode.def_property_readonly(
        "hmsf",
        [](const PyTimecode& inSelf) {
            int hours = 0, minutes = 0, seconds = 0;
            long long frames = 0;
            // The fields are filled through references and mean nothing unless the call succeeds,
            // so the result is checked before the tuple is made.
            const Tesk::Result result = inSelf.mTimecode.GetHMSF(hours, minutes, seconds, frames);
            if (!Tesk::ResultSucceeded(result))
                ThrowResult(result, "the " + inSelf.mDisplayName + " display has no hours, minutes, seconds and frames");
            return py::make_tuple(hours, minutes, seconds, frames);
        },
        "(hours, minutes, seconds, frames) of the time (the signs follow the sign of the time);\n"
        "tesk.Error for a display without such fields.");
    timecode.def(
        "conform",
        [](const PyTimecode& inSelf, const std::string& inRate, py::object inDisplay) {
            const NamedRate& rate = FindRate(inRate);
            const auto display = FindDisplay(rate, inDisplay);
            // The work is done on a copy, so a failure leaves the source unchanged. The rate
            // pointer and display name are set beside the conversion because the library object
            // does not hold them; without that, repr and pickling would report the old rate.
            PyTimecode result = inSelf;
            result.mRate = &rate;
            result.mDisplayName = display.second;
            const Tesk::Result code = Tesk::Timecode::ConformTimecode(inSelf.mTimecode, rate.rate, display.first, result.mTimecode);
            if (!Tesk::ResultSucceeded(code))
                ThrowResult(code, "cannot conform " + AsText(inSelf.mTimecode.GetString()) + " to " + rate.name);
            return result;
        },
        py::arg("rate"), py::arg("display") = py::none(),
        "conform(rate, display=None) -> Timecode\n\n"
        "The same hours, minutes and seconds at another rate, the frames scaled (Timecode::ConformTimecode).\n"
        "tesk.Error when a display has no such fields or the result does not fit.");
    timecode.def("__str__", [](const PyTimecode& inSelf) { return FromString(inSelf.mTimecode.GetString()); },
                 "The text of the time in the display (Timecode::GetString).");
    timecode.def("__repr__", &PyTimecode::Repr, "tesk.Timecode(text, rate=...), which evaluates to an equal Timecode.");
    timecode.def("__hash__", [](const PyTimecode& inSelf) {
        // Uses the three things that __eq__ compares: time, rate and display format. Equal objects
        // must have equal hashes, so a change to one of these methods must be made in the other.
        // The rate name is left out, since two names can stand for one rate.
        return py::hash(py::make_tuple(inSelf.GetTime().GetTicks(), inSelf.mRate->rate.GetTicksPerFrame(),
                                       static_cast<int>(inSelf.mTimecode.GetFormat())));
    });
    timecode.def("__eq__", [](const PyTimecode& inA, py::object inB) -> py::object {
        // Returning NotImplemented lets Python ask the other operand and then fall back to
        // identity, so comparing with an unrelated object gives False and not an error.
        if (!py::isinstance<PyTimecode>(inB)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        const PyTimecode& b = inB.cast<const PyTimecode&>();
        return py::bool_(inA.GetTime() == b.GetTime() && inA.mRate->rate == b.mRate->rate &&
                         inA.mTimecode.GetFormat() == b.mTimecode.GetFormat());
    });
    timecode.def("__ne__", [](const PyTimecode& inA, py::object inB) -> py::object {
        if (!py::isinstance<PyTimecode>(inB)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        const PyTimecode& b = inB.cast<const PyTimecode&>();
        // The exact negation of the test in __eq__, written out a second time; the two must be
        // kept in step.
        return py::bool_(!(inA.GetTime() == b.GetTime() && inA.mRate->rate == b.mRate->rate &&
                           inA.mTimecode.GetFormat() == b.mTimecode.GetFormat()));
    });
    // Ordering looks at the time alone, unlike equality. Two Timecodes of the same instant at
    // different rates are neither less nor greater, satisfy both <= and >=, and are still not
    // equal.
    timecode.def("__lt__", [](const PyTimecode& inA, const PyTimecode& inB) { return inA.GetTime() < inB.GetTime(); });
    timecode.def("__le__", [](const PyTimecode& inA, const PyTimecode& inB) { return inA.GetTime() <= inB.GetTime(); });
    timecode.def("__gt__", [](const PyTimecode& inA, const PyTimecode& inB) { return inA.GetTime() > inB.GetTime(); });
    timecode.def("__ge__", [](const PyTimecode& inA, const PyTimecode& inB) { return inA.GetTime() >= inB.GetTime(); });
    // pybind11 tries overloads in the order they were defined and picks by argument type, so a
    // Timecode operand lands here and an int in the next definition.
    timecode.def("__add__", [](const PyTimecode& inA, const PyTimecode& inB) { return inA.PlusTime(inB.GetTime(), false); },
                 "t + u: t moved by u's time; ValueError beyond the range of media times.");
    timecode.def("__add__", [](const PyTimecode& inA, long long inFrames) { return inA.PlusFrames(inFrames); },
                 "t + n: t moved by n frames of its rate.");
    // Called when the int stands on the left. It also makes sum() work on a list of Timecodes,
    // because sum starts with 0 + t.
    timecode.def("__radd__", [](const PyTimecode& inA, long long inFrames) { return inA.PlusFrames(inFrames); },
                 "n + t: t moved by n frames of its rate.");
    timecode.def("__sub__", [](const PyTimecode& inA, const PyTimecode& inB) { return inA.PlusTime(inB.GetTime(), true); },
                 "t - u: t moved back by u's time (a span at t's rate).");
    timecode.def("__sub__", [](const PyTimecode& inA, long long inFrames) {
        // The smallest 64-bit number has no positive counterpart, and negating it would be
        // undefined behaviour in C++, so it is refused before the minus sign below is applied.
        if (inFrames == std::numeric_limits<long long>::min()) throw py::value_error("beyond the range of media times");
        return inA.PlusFrames(-inFrames);
    }, "t - n: t moved back by n frames of its rate.");
    timecode.def(py::pickle([](const PyTimecode& inSelf) {
        const Tesk::Timecode::Style style = inSelf.mTimecode.GetStyle();
        // The rate is saved by name because mRate is an address that means nothing in another
        // process. The positions in this tuple are a stored format: the loading function reads
        // them by index, so new fields belong at the end.
        return py::make_tuple(inSelf.GetTime().GetTicks(), inSelf.mRate->name, inSelf.mDisplayName, style.mSignedNegative,
                              style.mStrict, style.mFullWidth == 0, style.mColonBeforeFrames);
    }, [](py::tuple inState) {
        // Items 1 and 2 restore rate and display, 3 to 6 the options in the order of MakeOptions,
        // and 0 the ticks. A name no longer in the table makes FindRate raise ValueError, so
        // removing a rate name breaks pickles that use it.
        const NamedRate& rate = FindRate(inState[1].cast<std::string>());
        PyTimecode result(rate, FindDisplay(rate, inState[2]),
                          MakeOptions(inState[3].cast<bool>(), inState[4].cast<bool>(), inState[5].cast<bool>(), inState[6].cast<bool>()));
        result.mTimecode.SetTime(Tesk::TickTime(inState[0].cast<long long>()));
        return result;
    }));
    // Taken from the same table as FindRate, so the names listed are the ones it accepts, in table
    // order. The tuple keeps Python code from altering the list.
    py::list rates;
    for (const NamedRate& named : kNamedRates) rates.append(named.name);
    ioModule.attr("RATES") = py::tuple(rates);
    ioModule.attr("TICKS_PER_SECOND") = mt::kTicksPerSecond;
}

} // namespace teskpy
