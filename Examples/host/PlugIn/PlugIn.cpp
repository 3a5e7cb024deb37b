// The plug-in that tesk-host loads: a bundle (PlugIns/TeskHostPlugIn.bundle
// beside the program) with one exported function.
#include <cstdio>

// Writes a greeting for the host inHost into outText (inCapacity bytes, always
// ended by a zero); answers the greeting's full length, or -1 for a bad argument.
extern "C" __attribute__((visibility("default"))) int TeskHostPlugInGreet(const char* inHost, char* outText,
                                                                           int inCapacity) {
    if (inHost == nullptr || outText == nullptr || inCapacity <= 0) return -1;
    return std::snprintf(outText, static_cast<std::size_t>(inCapacity), "hello %s, this is TeskHostPlugIn 1.0", inHost);
}
