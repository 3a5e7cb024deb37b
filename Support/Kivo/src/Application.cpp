// The application's properties: what the host set, else the environment,
// else the executable's name with version "1.0" and type 0.
#include "Kivo/Application.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

namespace Kivo {

namespace {

// Holds the answers, shared by the whole process, behind one mutex: a getter resolves its value on
// the first call, stores it here and repeats it until a set or a reset. A null pointer marks a
// name or version not yet resolved; the type needs its own flag because 0 is a valid answer.
struct Properties {
    std::mutex mLock;
    // Every text ever answered, so pointers handed out stay valid.
    std::deque<std::string> mTexts;
    const char* mName = nullptr;
    const char* mVersion = nullptr;
    int mType = 0;
    bool mTypeKnown = false;
};

// Allocated once and never deleted, so the texts remain usable while static objects are destroyed
// at exit.
Properties& TheProperties() {
    static Properties* sProperties = new Properties;
    return *sProperties;
}

// The caller holds mLock. Appending to a deque leaves its existing elements in place, so earlier
// c_str() pointers survive; a growing vector would move the strings.
const char* Keep(Properties& ioProperties, std::string inText) {
    ioProperties.mTexts.push_back(std::move(inText));
    return ioProperties.mTexts.back().c_str();
}

// Unset and empty variables both give an empty string, which the getters treat as no answer.
std::string Environment(const char* inName) {
    const char* value = std::getenv(inName);
    return value != nullptr ? std::string(value) : std::string();
}

std::string ExecutableName() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the text is built from the returned length; a failure (-1)
    // leaves the path empty and ends in "Application".
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path = length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? std::string("Application") : name;
}

} // namespace

const char* GetApplicationName() {
    Properties& properties = TheProperties();
    std::lock_guard<std::mutex> lock(properties.mLock);
    if (properties.mName == nullptr) {
        std::string name = Environment("TESK_APP_NAME");
        properties.mName = Keep(properties, name.empty() ? ExecutableName() : name);
    }
    return properties.mName;
}

const char* GetApplicationVersion() {
    Properties& properties = TheProperties();
    std::lock_guard<std::mutex> lock(properties.mLock);
    if (properties.mVersion == nullptr) {
        std::string version = Environment("TESK_APP_VERSION");
        properties.mVersion = Keep(properties, version.empty() ? std::string("1.0") : version);
    }
    return properties.mVersion;
}

int GetApplicationType() {
    Properties& properties = TheProperties();
    std::lock_guard<std::mutex> lock(properties.mLock);
    if (!properties.mTypeKnown) {
        const std::string text = Environment("TESK_APP_TYPE");
        char* end = nullptr;
        const long type = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
        // The empty test comes first because end is still null then. "1x" stops at 'x' and gives
        // 0; a number beyond int also gives 0.
        properties.mType = (!text.empty() && *end == '\0' && type >= INT_MIN && type <= INT_MAX) ? int(type) : 0;
        properties.mTypeKnown = true;
    }
    return properties.mType;
}

void SetApplicationProperties(const char* inName, const char* inVersion, int inType) {
    Properties& properties = TheProperties();
    std::lock_guard<std::mutex> lock(properties.mLock);
    if (inName != nullptr) properties.mName = Keep(properties, inName);
    if (inVersion != nullptr) properties.mVersion = Keep(properties, inVersion);
    // A null name or version keeps its current state, but the type is replaced on every call.
    properties.mType = inType;
    properties.mTypeKnown = true;
}

void ResetApplicationProperties() {
    Properties& properties = TheProperties();
    std::lock_guard<std::mutex> lock(properties.mLock);
    // Only the pointers are dropped; the texts stay in mTexts for callers still holding them.
    properties.mName = nullptr;
    properties.mVersion = nullptr;
    properties.mTypeKnown = false;
}

} // namespace Kivo
