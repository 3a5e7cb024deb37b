// The table of symbolic directory names, its table resource and the expansion
// of $(NAME) references, with cycles and runaway expansions stopped.
#include "TeskDirectoryRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "TeskCheck.h"
#include "TeskException.h"
#include "TeskPathUtils.h"
#include "TeskStringConversions.h"
#include "TeskStringUtils.h"
#include "nuvacore/utility/ScopeExit.h"

namespace Tesk {

namespace {

// Built ahead of static objects that have no priority of their own, so that a constructor
// elsewhere which registers a table before main already finds the delimiter usable.
const String kEqualDelim __attribute__((init_priority(200))) = MakeString("=");

// Past these an expansion stops: references nested deeper than any real
// table has (so a long chain cannot exhaust the stack), and a result longer
// than any path (so references that double at each level cannot exhaust memory).
constexpr std::size_t kMaxReferenceDepth = 256;
constexpr std::size_t kMaxExpandedLength = 1u << 20;

// The mutex guards entries: registering, removing and expanding take it before they touch the map.
// The paths are kept as written, with their references unexpanded.
struct Registry {
    std::mutex mutex;
    std::map<String, String> entries;
};

// The registry is built on the first call, not at load time, so static constructors in other files
// may register directories whatever order they run in. The language makes that first call
// thread-safe.
Registry& TheRegistry() {
    static Registry sRegistry;
    return sRegistry;
}

bool IsLeadingWhiteSpace(StringChar inChar) {
    return inChar == '\t' || inChar == '\n' || inChar == '\f' || inChar == '\r' || inChar == ' ';
}

// One FindDirectory: expands under the registry's lock, remembering what to
// report once the lock is released.
class Expansion {
public:
    // Keeps a reference to the map, not a copy, so the registry's lock must be held for as long as
    // the Expansion is in use.
    explicit Expansion(const std::map<String, String>& inEntries) : mEntries(inEntries) {}

    // The expansion of the registered name inName; mCycles and mTooLong tell
    // what was left unexpanded.
    String Expand(const String& inName) {
        // A name used many times in one lookup is worked out once. With A as $(B)$(B) and B as
        // $(C)$(C), the second $(B) is answered from here and C is not visited again.
        const auto memo = mFinished.find(inName);
        if (memo != mFinished.end()) return memo->second;
        const auto entry = mEntries.find(inName);
        if (entry == mEntries.end()) return String();

        // Cycles are counted before and after: if the count grew, one was met somewhere below this
        // name, however deep.
        const std::size_t cyclesBefore = mCycles.size();
        // The name is active only while its own path is being expanded. Popping it again lets
        // siblings refer to the same name: $(A)$(A) is a repetition, not a cycle.
        mActive.push_back(inName);
        String result = ExpandPath(entry->second);
        mActive.pop_back();
        // An expansion that met a cycle depends on which names were being
        // expanded around it, so only a clean one is remembered.
        if (mCycles.size() == cyclesBefore && !mTooLong && !mTooDeep) mFinished.emplace(inName, result);
        return result;
    }

    // One name for each cyclic reference met, so the same name can stand here several times;
    // FindDirectory removes the repeats before reporting.
    std::vector<String> mCycles;
    // Both flags stay set once raised. From then on no result is remembered, and mTooLong also
    // ends the scanning loops of the levels still open.
    bool mTooLong = false;
    bool mTooDeep = false;

private:
    // Scans the path once with three states: plain text, after a "$", and inside the parentheses.
    // With ROOT as /opt and DATA as $(ROOT)data, the reference gives "/opt/", the rest is
    // appended, and the closing step makes it "/opt/data/". Since each expansion ends in a slash,
    // table entries need none after a reference.
    String ExpandPath(const String& inPath) {
        std::size_t at = 0;
        while (at < inPath.size() && IsLeadingWhiteSpace(inPath[at])) ++at;
        enum { kPlain, kDollar, kReference } state = kPlain;
        String output, prefix, reference;
        for (; at < inPath.size() && !mTooLong; ++at) {
            const StringChar c = inPath[at];
            switch (state) {
            case kPlain:
                if (c == '$') {
                    prefix.clear();
                    state = kDollar;
                } else {
                    output.push_back(c);
                }
                break;
            case kDollar:
                if (c == '(') {
                    reference.clear();
                    state = kReference;
                } else {
                    // Text between "$" and "(" is set aside rather than output, because only a
                    // later "(" decides whether this is a reference. It is written back if the
                    // reference stays unexpanded.
                    prefix.push_back(c);
                }
                break;
            case kReference:
                if (c == ')') {
                    AppendReference(prefix, reference, output);
                    state = kPlain;
                } else {
                    reference.push_back(c);
                }
                break;
            }
            // Text not yet output counts too, so an unclosed reference cannot grow past the limit
            // unseen. Checking after each character also catches a long expansion that
            // AppendReference has just added.
            if (output.size() + prefix.size() + reference.size() > kMaxExpandedLength) mTooLong = true;
        }
        // The path ended in the middle of a reference, so what was held back is put out as it was
        // written: "a$(B" keeps its "$(B" and "a$b" its "$b".
        if (state == kReference) {
            output += MakeString("$") + prefix + MakeString("(") + reference;
        } else if (state == kDollar) {
            output += MakeString("$") + prefix;
        }
        // An empty expansion gets no slash and stays empty, so it cannot turn into a path of its
        // own.
        if (!output.empty()) output = PathUtils::AddTrailingSlash(output);
        // Checked again because the text put back and the slash were added after the loop's last
        // check.
        if (output.size() > kMaxExpandedLength) mTooLong = true;
        return output;
    }

    // Expands a reference or writes it back unchanged. Unregistered and empty names are written
    // back without a report; cycles and excessive depth are noted as well. With A as $(B)x and B
    // as $(A)y, expanding A meets $(A) inside B and keeps it, giving "$(A)y/x/".
    void AppendReference(const String& inPrefix, const String& inReference, String& ioOutput) {
        const bool registered = !inReference.empty() && mEntries.count(inReference) != 0;
        const bool cyclic = registered && std::find(mActive.begin(), mActive.end(), inReference) != mActive.end();
        // mActive holds the chain of names from the one asked for down to this one, so its size is
        // the recursion depth: with 256 names open, a further one is not entered.
        const bool tooDeep = registered && !cyclic && mActive.size() >= kMaxReferenceDepth;
        if (registered && !cyclic && !tooDeep) {
            ioOutput += Expand(inReference);
            return;
        }
        if (cyclic) mCycles.push_back(inReference);
        if (tooDeep) mTooDeep = true;
        ioOutput += MakeString("$") + inPrefix + MakeString("(") + inReference + MakeString(")");
    }

    const std::map<String, String>& mEntries;
    std::vector<String> mActive;
    std::map<String, String> mFinished;
};

// Reports a failed check of a site whose message names something: a site the
// user has silenced neither builds its message nor reports.
#define TESK_REPORT_NAMED(condition, messageExpression)                                                     \
    do {                                                                                                   \
        static std::atomic<bool> sSiteDisabled{false};                                                     \
        if (!sSiteDisabled.load(std::memory_order_acquire)) {                                              \
            const StdString message = (messageExpression);                                                 \
            ::Tesk::Check::AssertionFailed(sSiteDisabled, condition, message.c_str(), __FILE__,            \
                                           __PRETTY_FUNCTION__, __LINE__);                                 \
        }                                                                                                  \
    } while (0)

} // namespace

// A collection without this table is passed over quietly. The scope guard gives the block back
// also when a bad line makes RegisterDirectory throw.
void DirectoryRegistry::RegisterDirectories(ResourceCollection const& inResources, short const& inID) {
    int size = 0;
    void* block = inResources.LoadResource(inID, kResType_DirectoryTable, size);
    if (block == nullptr) return;
    const nuvacore::utility::ScopeExit giveBack([&] { inResources.UnloadResource(block); });
    // A negative size becomes 0 before the cast, which would otherwise turn it into a huge length;
    // RegisterDirectoryTable then does nothing.
    RegisterDirectoryTable(static_cast<const char*>(block), size > 0 ? static_cast<std::size_t>(size) : 0);
}

// Registers one NAME=path per line. A line whose name or path is empty after trimming throws
// StartupException, and the lines before it stay registered.
void DirectoryRegistry::RegisterDirectoryTable(char const* inText, std::size_t inSize) {
    if (inText == nullptr || inSize == 0) return;
    // The text ends at its first zero byte, and never past inSize.
    const char* zero = static_cast<const char*>(std::memchr(inText, 0, inSize));
    const StdString text(inText, zero != nullptr ? static_cast<std::size_t>(zero - inText) : inSize);
    const String table = MakeString(text.c_str());

    std::size_t lineStart = 0;
    // A newline at the very end starts no further line: for "A=/b\n" lineStart becomes 5, the
    // table's size, and the loop ends.
    while (lineStart < table.size()) {
        std::size_t lineEnd = table.find(StringChar('\n'), lineStart);
        if (lineEnd == String::npos) lineEnd = table.size();
        const String line = table.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        Tokenizer<String> tokens(line, kEqualDelim, true);
        String name = tokens.NextToken();
        String path = tokens.NextToken();
        StringUtils::Trim(name);
        StringUtils::Trim(path);
        // The table has the name first, RegisterDirectory takes the path first. Both are Strings,
        // so the compiler would not notice them swapped.
        RegisterDirectory(path, name);
    }
}

// Both arguments are checked before the throw, and the throw does not depend on the reports: a
// silenced site still ends in StartupException. References in the path are not looked at here, so
// an entry may name one registered later.
void DirectoryRegistry::RegisterDirectory(String const& inFullPathname, String const& inSymbolicName) {
    if (inFullPathname.empty())
        TESK_REPORT_NAMED("!inFullPathname.empty()",
                          "Unable to register this directory: " + MakeStdString(inSymbolicName) + "\n");
    if (inSymbolicName.empty()) TESK_REPORT_NAMED("!inSymbolicName.empty()", StdString("Invalid symbolic name\n"));
    if (inFullPathname.empty() || inSymbolicName.empty()) throw StartupException(ePathNotFound);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Registering a name again replaces its path.
    registry.entries[inSymbolicName] = inFullPathname;
}

// Removing a name that is not registered changes nothing. Entries that refer to a removed name
// remain, and their lookups then keep the reference as text.
void DirectoryRegistry::UnregisterDirectory(String const& inSymbolicName) {
    TESK_REQUIRE(!inSymbolicName.empty());
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.entries.erase(inSymbolicName);
}

// Expands anew on each call, so changes to the table show at the next lookup. An unregistered name
// gives an empty string without a report.
String DirectoryRegistry::FindDirectory(String const& inSymbolicName) {
    TESK_REQUIRE(!inSymbolicName.empty());
    String pathname;
    std::vector<String> cycles;
    bool tooLong = false, tooDeep = false;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.entries.count(inSymbolicName) == 0) return String();
        Expansion expansion(registry.entries);
        pathname = expansion.Expand(inSymbolicName);
        // The findings are moved out because the Expansion ends with this block, together with the
        // lock.
        cycles.swap(expansion.mCycles);
        tooLong = expansion.mTooLong;
        tooDeep = expansion.mTooDeep;
    }
    // Reported with the lock released: the dialog may wait for the user.
    if (!cycles.empty()) {
        // Sorting brings equal names together, which std::unique needs to drop the repeats.
        std::sort(cycles.begin(), cycles.end());
        cycles.erase(std::unique(cycles.begin(), cycles.end()), cycles.end());
        // The lambda builds the message only if the site is not silenced. A comma in its body must
        // stand inside parentheses, or the macro takes it for another argument.
        TESK_REPORT_NAMED("!IsReferenceCycle(referenceName)", [&] {
            StdString message = "The directory " + MakeStdString(inSymbolicName) +
                                " refers to itself through $(";
            for (std::size_t i = 0; i < cycles.size(); ++i) message += (i ? "), $(" : "") + MakeStdString(cycles[i]);
            return message + "); the reference is left unexpanded. Please report this error.\n";
        }());
    }
    if (tooDeep)
        TESK_REPORT_NAMED("referenceDepth <= kMaxReferenceDepth",
                          "The directory " + MakeStdString(inSymbolicName) +
                              " nests references too deeply; the innermost are left unexpanded.\n");
    if (tooLong) {
        TESK_REPORT_NAMED("pathname.size() <= kMaxExpandedLength",
                          "The directory " + MakeStdString(inSymbolicName) +
                              " expands to a path longer than any path can be; no path is answered.\n");
        // Unlike a cycle or excessive depth, which still answer a path with some references left
        // in it, an expansion that is too long was cut off part way and is not usable.
        return String();
    }
    if (!pathname.empty()) TESK_ENSURE(PathUtils::IsValidPath(pathname));
    return pathname;
}

} // namespace Tesk
