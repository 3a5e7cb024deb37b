// Managed: an intrusive count for client classes, which decide in Destroy() how an object is disposed of.
#include "TeskManaged.h"

namespace Tesk {

Managed::~Managed() = default;

} // namespace Tesk
