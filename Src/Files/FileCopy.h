// The whole-file copy behind File::Copy and File::CopyWithProgress, with the
// one choice the directory family needs and the public File API does not offer.
#pragma once

#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

// Copies inSource to inDestination as File::CopyWithProgress does without a
// progress function (a destination ending in "/" keeps the source's name),
// except that an item at the destination's name is never replaced: that is
// eFileAlreadyExists, decided when the finished copy is put in place, so an
// item created there meanwhile stays and nothing of the copy is left.
Result CopyWithoutReplacing(String const& inSource, String const& inDestination);

} // namespace Tesk
