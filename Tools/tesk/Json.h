// The --json form of the commands whose output scripts read: one JSON value
// on one line, written as the command goes.
//
//   tesk::Json json(std::cout);
//   json.BeginObject();
//   json.Key("free").Number(inFree);
//   json.Key("path").Text(inPath);   // any bytes: see Text
//   json.EndObject();
//   json.EndLine();
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace tesk {

class Json {
public:
    explicit Json(std::ostream& ioOut) : mOut(ioOut) {}

    Json& BeginObject() { return Open('{'); }
    Json& EndObject() { return Close('}'); }
    Json& BeginArray() { return Open('['); }
    Json& EndArray() { return Close(']'); }

    // The name of the next member of an object.
    Json& Key(const std::string& inName) {
        Separate();
        WriteText(inName);
        mOut << ':';
        mAfterKey = true;
        return *this;
    }

    // A string. UTF-8 passes as it is; each byte that is not part of valid
    // UTF-8 (a file name in another encoding) becomes \udc80..\udcff, the
    // escape that the library's own paths and Python's "surrogateescape"
    // use, so the bytes can be recovered.
    Json& Text(const std::string& inText) {
        Separate();
        WriteText(inText);
        return *this;
    }
    Json& Number(std::int64_t inValue) {
        Separate();
        mOut << inValue;
        return *this;
    }
    Json& Number(std::uint64_t inValue) {
        Separate();
        mOut << inValue;
        return *this;
    }
    Json& Number(int inValue) { return Number(static_cast<std::int64_t>(inValue)); }
    Json& Number(unsigned int inValue) { return Number(static_cast<std::uint64_t>(inValue)); }
    // A real number, as the shortest text that reads back as the same double;
    // null where JSON has no number (infinities, NaN).
    Json& Real(double inValue) { return Shortest(inValue, false); }
    // A float, as the shortest text that reads back as the same float.
    Json& Real(float inValue) { return Shortest(inValue, true); }
    Json& Bool(bool inValue) {
        Separate();
        mOut << (inValue ? "true" : "false");
        return *this;
    }
    Json& Null() {
        Separate();
        mOut << "null";
        return *this;
    }
    void EndLine() { mOut << '\n'; }

private:
    Json& Shortest(double inValue, bool inFloat) {
        Separate();
        if (!std::isfinite(inValue)) {
            mOut << "null";
            return *this;
        }
        char text[32];
        for (int digits = 1; digits <= 17; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, inValue);
            const double back = std::strtod(text, nullptr);
            if (inFloat ? static_cast<float>(back) == static_cast<float>(inValue) : back == inValue) break;
        }
        mOut << text;
        return *this;
    }

    Json& Open(char inBracket) {
        Separate();
        mOut << inBracket;
        mFirst.push_back(true);
        return *this;
    }
    Json& Close(char inBracket) {
        mOut << inBracket;
        if (!mFirst.empty()) mFirst.pop_back();
        return *this;
    }
    // The comma before every value but the first of its container.
    void Separate() {
        if (mAfterKey) {
            mAfterKey = false;
            return;
        }
        if (mFirst.empty()) return;
        if (!mFirst.back()) mOut << ',';
        mFirst.back() = false;
    }

    // Length of the valid UTF-8 sequence at inAt, 0 when the byte starts none.
    static std::size_t SequenceAt(const std::string& inText, std::size_t inAt) {
        const auto byte = [&](std::size_t inIndex) { return static_cast<unsigned char>(inText[inIndex]); };
        const unsigned char lead = byte(inAt);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
        else return 0;
        if (inAt + length > inText.size()) return 0;
        for (std::size_t index = 1; index < length; ++index) {
            if ((byte(inAt + index) & 0xC0) != 0x80) return 0;
            code = (code << 6) | (byte(inAt + index) & 0x3F);
        }
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
        return length;
    }

    void WriteText(const std::string& inText) {
        static const char kHex[] = "0123456789abcdef";
        mOut << '"';
        for (std::size_t at = 0; at < inText.size();) {
            const unsigned char c = static_cast<unsigned char>(inText[at]);
            if (c < 0x80) {
                switch (c) {
                case '"': mOut << "\\\""; break;
                case '\\': mOut << "\\\\"; break;
                case '\n': mOut << "\\n"; break;
                case '\r': mOut << "\\r"; break;
                case '\t': mOut << "\\t"; break;
                default:
                    if (c < 0x20 || c == 0x7F)
                        mOut << "\\u00" << kHex[c >> 4] << kHex[c & 15];
                    else
                        mOut << static_cast<char>(c);
                }
                ++at;
                continue;
            }
            const std::size_t length = SequenceAt(inText, at);
            if (length == 0) {
                mOut << "\\udc" << kHex[c >> 4] << kHex[c & 15];
                ++at;
            } else {
                mOut.write(inText.data() + at, static_cast<std::streamsize>(length));
                at += length;
            }
        }
        mOut << '"';
    }

    std::ostream& mOut;
    std::vector<bool> mFirst;  // per open container: nothing written in it yet
    bool mAfterKey = false;
};

} // namespace tesk
