// What the code-page conversions ask of the system: the name of the encoding
// in which the platform's applications keep their 8-bit text.
#pragma once

namespace Tesk { namespace Platform {

// A converter name ("UTF-8") for the platform's application text encoding.
const char* ApplicationTextEncodingName();

}} // namespace Tesk::Platform
