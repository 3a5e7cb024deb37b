// A plain shared object for the module tests: one exported function.
extern "C" __attribute__((visibility("default"))) int TeskFixturePlainTwice(int inValue) { return 2 * inValue; }
