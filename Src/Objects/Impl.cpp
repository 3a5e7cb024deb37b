// Impl, the base of every private implementation object.
#include "TeskImpl.h"

namespace Tesk {

Impl::~Impl() = default;

} // namespace Tesk
