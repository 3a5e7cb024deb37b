// A shared object that needs a symbol nothing defines: loading it binds every
// symbol at once and so fails.
extern "C" int TeskFixtureNowhere();
extern "C" __attribute__((visibility("default"))) int TeskFixtureBrokenCall() { return TeskFixtureNowhere(); }
