// A bundle module for the module tests: two exported functions.
extern "C" __attribute__((visibility("default"))) int TeskFixtureBundleAnswer() { return 42; }
extern "C" __attribute__((visibility("default"))) const char* TeskFixtureBundleName() { return "TeskFixtureBundle"; }
// Not exported: GetProcAddress must not find it.
extern "C" __attribute__((visibility("hidden"))) int TeskFixtureBundleHidden() { return 7; }
