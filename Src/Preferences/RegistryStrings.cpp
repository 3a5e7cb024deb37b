// The process-wide strings of registry paths and application identifiers.
#include "TeskRegistryKey.h"

#include "TeskStringConversions.h"

namespace Tesk {

// Built before the library's other statics, which may take registry paths apart.
#define TESK_REGISTRY_CONSTANT __attribute__((init_priority(200)))

const String kAppIdPrefix TESK_REGISTRY_CONSTANT = MakeString("com.");
const String kRegistryPathSeparator TESK_REGISTRY_CONSTANT = MakeString("\\");
const String kSoftwarePathPart TESK_REGISTRY_CONSTANT = MakeString("SOFTWARE");
const String kMicrosoftCorpName TESK_REGISTRY_CONSTANT = MakeString("Microsoft");
const String kNorvaneCorpName TESK_REGISTRY_CONSTANT = MakeString("Norvane");

} // namespace Tesk
