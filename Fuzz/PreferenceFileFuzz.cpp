// The preference file reader: the input is a domain's file in a scratch
// $XDG_CONFIG_HOME, read through RegistryKey. A file that loads must keep
// every entry when a value is written into the domain; one that does not
// must be kept aside byte for byte as <file>.corrupt, never overwritten.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TeskRegistryKey.h"
#include "TeskStringConversions.h"

using Tesk::RegistryKey;
using Tesk::String;

namespace {

std::string sFolder;

std::string ReadFile(const std::string& inPath) {
    std::ifstream in(inPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A real number's bits: -0.0 differs from 0.0, a NaN equals itself.
std::string Bits(double inValue) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &inValue, sizeof bits);
    return std::to_string(bits);
}

// Every name of the key and its sub-keys, with each value's text, in order.
void Describe(RegistryKey& ioKey, int inDepth, std::vector<std::string>& outLines) {
    if (inDepth > 200) return;
    std::vector<String> names;
    ioKey.EnumerateValueNames(names);
    for (const String& name : names) {
        std::string text;
        Tesk::UInt64 number = 0;
        bool flag = false;
        double real = 0;
        std::vector<char> data;
        if (ioKey.GetStringValue(name, text) == Tesk::kSuccess) text = "s" + text;
        else if (ioKey.GetUInt64Value(name, number) == Tesk::kSuccess) text = "i" + std::to_string(number);
        else if (ioKey.GetBooleanValue(name, flag) == Tesk::kSuccess) text = flag ? "t" : "f";
        else if (ioKey.GetBinaryValue(name, data) == Tesk::kSuccess) text = "d" + std::string(data.begin(), data.end());
        else if (ioKey.GetRealValue(name, real) == Tesk::kSuccess) text = "r" + Bits(real);
        // A date keeps whole seconds in the XML form.
        else if (ioKey.GetDateValue(name, real) == Tesk::kSuccess) text = "t" + std::to_string(std::floor(real));
        else text = "?";
        outLines.push_back(std::to_string(inDepth) + Tesk::MakeStdString(name) + "=" + text);
    }
    std::vector<RegistryKey> children;
    ioKey.EnumerateSubKeys(children);
    for (RegistryKey& child : children) {
        if (inDepth == 0) {
            // The top level names values too.
            bool isValue = false;
            for (const String& name : names) isValue = isValue || name == child.GetParentKeyPathLastPart();
            if (isValue) continue;
        }
        outLines.push_back(std::to_string(inDepth) + "/" + Tesk::MakeStdString(child.GetParentKeyPathLastPart()));
        Describe(child, inDepth + 1, outLines);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/tesk-prefs-fuzz-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root == nullptr) std::abort();
    ::setenv("XDG_CONFIG_HOME", root, 1);
    sFolder = std::string(root) + "/Tesk/Preferences";
    ::mkdir((std::string(root) + "/Tesk").c_str(), 0700);
    ::mkdir(sFolder.c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    // Each input is a domain of its own: the process keeps one cache per domain.
    static unsigned long sCounter = 0;
    const std::string application = "F" + std::to_string(++sCounter);
    const std::string file = sFolder + "/com." + application + ".plist";
    const std::string input(reinterpret_cast<const char*>(inData), inSize);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << input;
    }
    RegistryKey key;
    key.Create(Tesk::RegistryRootKeys::kCurrentUser, Tesk::MakeString("SOFTWARE\\" + application + "\\"));
    std::vector<std::string> before;
    Describe(key, 0, before);

    const bool keptAside = ::access((file + ".corrupt").c_str(), F_OK) == 0;
    if (keptAside) {
        FUZZ_CHECK(ReadFile(file + ".corrupt") == input);
        FUZZ_CHECK(before.empty());
    }
    const Tesk::Result written = key.SetUInt32Value(Tesk::MakeString("fuzz-marker"), 7);
    FUZZ_CHECK(written == Tesk::kSuccess);
    std::vector<std::string> after;
    Describe(key, 0, after);
    // What the file held is still there, with the new value beside it.
    std::vector<std::string> expected = before;
    const std::string marker = "0fuzz-marker=i7";
    bool replaced = false;
    for (std::string& line : expected)
        if (line.compare(0, 13, "0fuzz-marker=") == 0) {
            line = marker;
            replaced = true;
        }
    if (!replaced) {
        expected.push_back(marker);
    }
    std::vector<std::string> sortedAfter = after, sortedExpected = expected;
    std::sort(sortedAfter.begin(), sortedAfter.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    FUZZ_CHECK(sortedAfter == sortedExpected);
    FUZZ_CHECK(ReadFile(file).find("fuzz-marker") != std::string::npos);
    ::unlink(file.c_str());
    ::unlink((file + ".corrupt").c_str());
    ::unlink((file + ".lock").c_str());
    return 0;
}
