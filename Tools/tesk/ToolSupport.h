// What the subcommands of the tesk tool share: paths in and out, result
// names, and the progress bar they draw on standard error.
#pragma once

#include <iostream>
#include <string>

#include "TeskPathUtils.h"
#include "TeskResult.h"

namespace tesk {

// Arguments and output are the bytes of the names, so names that are not
// UTF-8 pass through unchanged.
inline Tesk::String FromArgument(const std::string& inArgument) {
    return Tesk::PathUtils::MakePathFromNative(inArgument);
}
inline std::string ToOutput(const Tesk::String& inPath) { return Tesk::PathUtils::MakeNativePath(inPath); }

// The result's name, or "result <number>" for a code the library does not know.
inline std::string DescribeResult(Tesk::Result inResult) {
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
    return info != nullptr ? info->name : "result " + std::to_string(inResult);
}

// Redraws "[####    ] n%" over the current line of standard error; inPercent is 0 to 100.
inline void DrawProgressBar(int inPercent) {
    constexpr int kWidth = 40;
    const int filled = inPercent * kWidth / 100;
    std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << inPercent << "%" << std::flush;
}

} // namespace tesk
