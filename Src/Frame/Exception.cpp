// The library's exceptions and the error manager that raises, reports and converts them.
#include "TeskException.h"

#include "Frame/TopLevelHandler.h"
#include "TeskCheck.h"

#include "nuvacore/debug/Debug.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Tesk {

namespace {

// Carries an error from ThrowError to whoever catches it. ThrowError packs level, package, ID,
// message and four replacement values into a NuvaException, whose what() turns them into one
// readable line. The error manager can run a function plainly or under TopLevelHandler, which
// turns an escaping exception into a return value. The address checks at the end judge pointers by
// their numeric value alone.
constexpr std::size_t kLongestShownText = 199;

} // namespace

// Owns a copy of the message, so the pointer given to the constructor need not outlive the call. A
// null message is stored as an empty string.
struct NuvaException::Payload {
    std::string mMessage;
    nuvacore::config::ReplacementValue mValues[4];
};

// ---------------------------------------------------------------- Exception

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
    return "class Tesk::Exception";
}

void Exception::Initialize() {}

void Exception::Terminate() {}

// ---------------------------------------------------------------- NuvaException

NuvaException::NuvaException(nuvacore::config::ErrorLevel inLevel, const char* inMessage, unsigned int inPackage,
                             int inID, const nuvacore::config::ReplacementValue& in1,
                             const nuvacore::config::ReplacementValue& in2,
                             const nuvacore::config::ReplacementValue& in3,
                             const nuvacore::config::ReplacementValue& in4)
    : mLevel(inLevel),
      mPackage(inPackage),
      mID(inID),
      mPayload(std::make_shared<const Payload>(Payload{inMessage ? inMessage : "", {in1, in2, in3, in4}})),
      mBuffer() {}

NuvaException::~NuvaException() = default;

// Gives the stored message whole, including the part up to '=' that what() strips. The pointer
// lasts only as long as the payload.
const char* NuvaException::Message() const {
    return mPayload->mMessage.c_str();
}

const nuvacore::config::ReplacementValue& NuvaException::Replacement(int inIndex) const {
    static const nuvacore::config::ReplacementValue sNone;
    // An index outside 0 to 3 yields the shared empty value, so the returned reference is valid
    // for any argument.
    return inIndex >= 0 && inIndex < 4 ? mPayload->mValues[inIndex] : sNone;
}

const char* NuvaException::what() const noexcept {
    const std::string& message = mPayload->mMessage;
    // Only the first '=' separates key from text, so the text may contain more of them:
    // "$$$/a/b=x=1" shows as "x=1". With no '=' or nothing after it, the fallback text stays.
    const std::size_t equals = message.find('=');
    const char* text = "Unknown NUVA Exception";
    if (equals != std::string::npos && equals + 1 < message.size()) {
        // Counts the characters after '=': 199 are shown, 200 are replaced as a whole by the short
        // notice instead of being cut.
        text = message.size() - equals - 1 <= kLongestShownText ? message.c_str() + equals + 1
                                                                 : "(Error string too long)";
    }
    // Only the bracket after a full-length text can overflow; snprintf cuts it.
    std::snprintf(mBuffer, sizeof(mBuffer), "\"%s\" [ID %d, Package %u, Level %d]", text, mID, mPackage, mLevel);
    // The text lives in the exception object itself, so it must be read before that object is
    // destroyed; the next call writes the buffer again.
    return mBuffer;
}

// ---------------------------------------------------------------- the other exceptions

StartupException::~StartupException() = default;

const char* StartupException::what() const noexcept {
    return "StartupException";
}

SuiteCallFailed::~SuiteCallFailed() = default;

const char* SuiteCallFailed::what() const noexcept {
    return "A suite function failed!";
}

NullInterfaceException::~NullInterfaceException() = default;

const char* NullInterfaceException::what() const noexcept {
    return "A NULL interface pointer has been dereferenced.";
}

// ---------------------------------------------------------------- NuvaErrorManager

NuvaErrorManager::~NuvaErrorManager() = default;

unsigned long NuvaErrorManager::PurgeMemory(unsigned long) {
    return 0;
}

int NuvaErrorManager::ExecuteFunctionAndConvertException(boost::function0<int> inFunction) {
    // An exception from inFunction passes straight through to the caller here.
    return inFunction();
}

int NuvaErrorManager::ExecuteFunctionWithTopLevelExceptionHandler(boost::function0<int> inFunction) {
    return TopLevelHandler::Run(inFunction);
}

void NuvaErrorManager::ThrowError(nuvacore::config::ErrorLevel inLevel, const char* inMessage,
                                  unsigned int inPackage, int inID, bool,
                                  const nuvacore::config::ReplacementValue& in1,
                                  const nuvacore::config::ReplacementValue& in2,
                                  const nuvacore::config::ReplacementValue& in3,
                                  const nuvacore::config::ReplacementValue& in4) const {
    // Never returns normally. The unnamed bool has no influence on what is thrown.
    throw NuvaException(inLevel, inMessage, inPackage, inID, in1, in2, in3, in4);
}

// ---------------------------------------------------------------- address validity

namespace {

// The lowest address of the top 128 KiB, for the width of a pointer.
constexpr std::uintptr_t kFirstInvalidAddress = UINTPTR_MAX - 0x20000 + 1;

} // namespace

bool IsValidAddress(const void* inAddress, bool inAllowNull) {
    if (!inAddress) return inAllowNull;
    // Compares the number without touching the memory, so true doesn't prove that the address is
    // mapped. With 64-bit pointers the first rejected address is 0xFFFFFFFFFFFE0000.
    return reinterpret_cast<std::uintptr_t>(inAddress) < kFirstInvalidAddress;
}

bool IsValidAddressRange(const void* inAddress, unsigned long, bool inAllowNull) {
    return IsValidAddress(inAddress, inAllowNull);
}

bool IsValidAddressRange(const void* inBeginAddress, const void* inEndAddress, bool inAllowNull) {
    if (!inBeginAddress && inAllowNull) return true;
    // Compared as numbers (pointers into different objects have no order), under
    // the parameters' names so that the report reads "inBegin < inEnd".
    const std::uintptr_t inBegin = reinterpret_cast<std::uintptr_t>(inBeginAddress);
    const std::uintptr_t inEnd = reinterpret_cast<std::uintptr_t>(inEndAddress);
    // An empty or reversed range is a contract violation, not a false result. A null begin that
    // isn't allowed passes here if the end is non-null, and then gets false from IsValidAddress.
    TESK_REQUIRE(inBegin < inEnd);
    return IsValidAddress(inBeginAddress, inAllowNull);
}

} // namespace Tesk
