// Counted objects and interfaces: reference counts, interface queries and InterfaceRef.
#include "TeskInterface.h"

namespace Tesk {

TeskUnknown::~TeskUnknown() = default;

namespace InterfaceDetail {

CFUUIDBytes MalformedInterfaceID() { return CFUUIDBytes{}; }

void ThrowNullInterface() { throw NullInterfaceException(); }

} // namespace InterfaceDetail

} // namespace Tesk
