#include "TeskImpl.h"

namespace Tesk {

Impl::~Impl() = default;

} // namespace Tesk
