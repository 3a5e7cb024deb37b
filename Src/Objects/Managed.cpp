#include "TeskManaged.h"

namespace Tesk {

Managed::~Managed() = default;

} // namespace Tesk
