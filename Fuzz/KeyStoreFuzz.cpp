// The key store's JSON reader: the input is a key store file. One that loads
// must be written back (after a change) into a file that loads to the same
// keys; one that does not must be kept aside byte for byte as <file>.corrupt,
// and the store must say so. (A fresh store per input, not the process's one.)
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TeskRegistryKeyData.h"
#include "TeskStringConversions.h"

using Tesk::RegistryKeyData;

namespace {

std::string sFile;

std::string ReadFile(const std::string& inPath) {
    std::ifstream in(inPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names of the tree, depth first, with their depth.
void Names(const boost::property_tree::ptree& inTree, int inDepth, std::vector<std::string>& outNames) {
    for (const auto& child : inTree) {
        outNames.push_back(std::to_string(inDepth) + ":" + child.first);
        if (inDepth < 100) Names(child.second, inDepth + 1, outNames);
    }
}

Tesk::ObjectPtr<RegistryKeyData, Tesk::AtomicValue> Load() {
    Tesk::ObjectPtr<RegistryKeyData, Tesk::AtomicValue> store = RegistryKeyData::Construct();
    store->SetPersistanceFilePath(Tesk::MakeString(sFile));
    store->LoadRegistryKeyDataFromPersistanceFile();
    return store;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/tesk-keystore-fuzz-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root == nullptr) std::abort();
    sFile = std::string(root) + "/keys.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    const std::string input(reinterpret_cast<const char*>(inData), inSize);
    {
        std::ofstream out(sFile, std::ios::binary | std::ios::trunc);
        out << input;
    }
    Tesk::ObjectPtr<RegistryKeyData, Tesk::AtomicValue> store = Load();
    if (!store->IsLoaded()) {
        FUZZ_CHECK(store->GetSetAsidePath() == Tesk::MakeString(sFile + ".corrupt"));
        FUZZ_CHECK(ReadFile(sFile + ".corrupt") == input);
        ::unlink((sFile + ".corrupt").c_str());
        ::unlink(sFile.c_str());
        return 0;
    }
    try {
        (void)store->CreateKey("fuzz", "marker");
    } catch (const boost::property_tree::ptree_error&) {
        // Data that JSON cannot hold (values beside sub-keys) makes the writer
        // throw, as documented; the old file stays.
        FUZZ_CHECK(ReadFile(sFile) == input);
        ::unlink(sFile.c_str());
        return 0;
    }
    std::vector<std::string> expected;
    Names(*store, 0, expected);
    Tesk::ObjectPtr<RegistryKeyData, Tesk::AtomicValue> again = Load();
    FUZZ_CHECK(again->IsLoaded());
    std::vector<std::string> loaded;
    Names(*again, 0, loaded);
    FUZZ_CHECK(loaded == expected);
    FUZZ_CHECK(again->VerifyPathExists("fuzz", "marker") == Tesk::kSuccess);
    ::unlink(sFile.c_str());
    return 0;
}
