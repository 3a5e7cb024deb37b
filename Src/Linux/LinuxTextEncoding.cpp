// The application text encoding on Linux: UTF-8, whatever the locale says,
// as every file and name of the suite's Linux builds holds.
#include "Platform/TextEncoding.h"

namespace Tesk { namespace Platform {

const char* ApplicationTextEncodingName() { return "UTF-8"; }

}} // namespace Tesk::Platform
