// Impl: the base of every private implementation object, so that its owner
// can delete it through an Impl*.
#pragma once

#include "TeskConfig.h"

namespace Tesk {

// The base of private implementation objects; see TeskImpl.h.
class TESK_API Impl {
public:
    //@{
    // Nothing to make or copy: the state is the derived class's.
    Impl() = default;
    Impl(const Impl&) = default;
    Impl& operator=(const Impl&) = default;
    //@}
    virtual ~Impl();
};

} // namespace Tesk
