// The property keys of media items, made when the library is loaded.
#include "TeskMediaProperties.h"

#include <cstring>

namespace Tesk {

namespace {

// The end pointer leaves out the terminating null. The text must not be null, as strlen reads it.
String Key(const char* inASCII) { return String(inASCII, inASCII + std::strlen(inASCII)); }

} // namespace

// These strings are built at run time in the order written here, so initialisers of globals in
// other source files cannot count on them being ready.
const String kPropertyKey_FrameRate = Key("BE.FrameRate");
// This text begins with the whole frame-rate key, so the two are told apart only by comparing
// complete keys, not prefixes.
const String kPropertyKey_SampleRate = Key("BE.FrameRate [Audio Sample Rate]");
const String kPropertyKey_ItemCount = Key("item.count");
const String kPropertyKey_ItemName = Key("item.name");
const String kPropertyKey_ItemType = Key("item.type");
const String kPropertyKey_ItemHasVideo = Key("item.has.video");
const String kPropertyKey_ItemHasAudio = Key("item.has.audio");
const String kPropertyKey_ItemQuery = Key("item.query");
const String kPropertyKey_ItemDuration = Key("item.duration");
const String kPropertyKey_InPoint = Key("in.point");
const String kPropertyKey_OutPoint = Key("out.point");
const String kPropertyKey_AudioDisplay = Key("audio.display");
// Contains the text of the in-point key, as the next one contains that of the out-point key; a
// substring search would confuse them.
const String kPropertyKey_WorkInPoint = Key("workin.point");
const String kPropertyKey_WorkOutPoint = Key("workout.point");
const String kPropertyKey_WorkBarAdjustedValue = Key("workbar.adjusted");
const String kPropertyKey_FrameSize = Key("frame.size");
const String kPropertyKey_AspectRatio = Key("aspect.ratio");
const String kPropertyKey_HasAlpha = Key("has.alpha");
const String kPropertyKey_SampleSize = Key("sample.size");
const String kPropertyKey_ChannelType = Key("channel.type");
const String kPropertyKey_AudioTrackCount = Key("audio.track.count");
const String kPropertyKey_ProxyFrameRate = Key("proxy.frame.rate");
const String kPropertyKey_ProxyFrameSize = Key("proxy.frame.size");
const String kPropertyKey_ProxyAspectRatio = Key("proxy.aspect.ratio");

} // namespace Tesk
