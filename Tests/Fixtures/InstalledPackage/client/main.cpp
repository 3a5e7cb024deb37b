// A client module: uses a few public calls of the installed library and
// answers 0 when each gives what its header promises.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "TeskException.h"
#include "TeskInterface.h"
#include "TeskObjectPtr.h"
#include "TeskResult.h"
#include "TeskTimecode.h"

namespace {

// Failed checks so far. A failure does not stop the run, so one run prints each result, and the
// count decides the exit status.
int sFailures = 0;

void Check(bool inCondition, const char* inWhat) {
    std::printf("%s: %s\n", inCondition ? "ok" : "FAILED", inWhat);
    if (!inCondition) ++sFailures;
}

// Has no counter of its own, so the use counts tested below are kept by ObjectPtr.
struct Payload {
    int value = 41;
};

class Counted : public Tesk::TeskObject<Counted> {
public:
    TESK_INTERFACE_ID(Counted, "6B1F3C2D-8A9E-4D5F-B0C1-D2E3F4A5B6C7");
    TESK_INTERFACE_MAP(Counted);
};

} // namespace

int main() {
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(Tesk::eFileNotFound);
    Check(info != nullptr && std::strcmp(info->name, "eFileNotFound") == 0, "FindResultInfo(eFileNotFound)");
    Check(Tesk::FindResultInfo(12345) == nullptr, "FindResultInfo of an unnamed code");

    Check(Tesk::ConvertSystemErrorToTeskResult(ENOENT) == Tesk::eFileNotFound, "ConvertSystemErrorToTeskResult(ENOENT)");
    Check(Tesk::ConvertSystemErrorToTeskResult(0) == Tesk::kSuccess, "ConvertSystemErrorToTeskResult(0)");

    Tesk::ObjectPtr<Payload> first(new Payload);
    {
        Tesk::ObjectPtr<Payload> second = first;
        second->value = 42;
        Check(first.use_count() == 2, "two ObjectPtr copies share one counter");
    }
    Check(first.use_count() == 1 && first->value == 42, "ObjectPtr after dropping a copy");

    Tesk::InterfaceRef<Counted, Tesk::TeskUnknown> counted(new Counted);
    Check(Tesk::QueryInterface<Counted>(counted) == counted, "QueryInterface through the interface map");

    // The exception's type information comes from the library.
    Tesk::ObjectPtr<Payload> empty;
    bool caught = false;
    try {
        empty->value = 1;
    } catch (const Tesk::Exception& exception) {
        caught = std::strcmp(exception.what(), "A NULL interface pointer has been dereferenced.") == 0;
    }
    Check(caught, "NullInterfaceException from an empty pointer");

    // TeskTimecode.h brings the media-types library's header: its functions
    // link through the package as well as the library's own.
    Check(nuvamediatypes::IsDropFrameTimeDisplay(nuvamediatypes::kTimeDisplay_2997DropTimecode),
          "a media-types function through TeskTimecode.h");

    std::printf("%s\n", sFailures == 0 ? "client passed" : "client FAILED");
    return sFailures == 0 ? 0 : 1;
}
