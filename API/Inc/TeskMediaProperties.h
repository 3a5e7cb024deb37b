// The property keys by which the suite names media properties.
#pragma once

#include "TeskTypes.h"

namespace Tesk {

TESK_API extern const String kPropertyKey_FrameRate;            // "BE.FrameRate"
TESK_API extern const String kPropertyKey_SampleRate;           // "BE.FrameRate [Audio Sample Rate]"
TESK_API extern const String kPropertyKey_ItemCount;            // "item.count"
TESK_API extern const String kPropertyKey_ItemName;             // "item.name"
TESK_API extern const String kPropertyKey_ItemType;             // "item.type"
TESK_API extern const String kPropertyKey_ItemHasVideo;         // "item.has.video"
TESK_API extern const String kPropertyKey_ItemHasAudio;         // "item.has.audio"
TESK_API extern const String kPropertyKey_ItemQuery;            // "item.query"
TESK_API extern const String kPropertyKey_ItemDuration;         // "item.duration"
TESK_API extern const String kPropertyKey_InPoint;              // "in.point"
TESK_API extern const String kPropertyKey_OutPoint;             // "out.point"
TESK_API extern const String kPropertyKey_AudioDisplay;         // "audio.display"
TESK_API extern const String kPropertyKey_WorkInPoint;          // "workin.point"
TESK_API extern const String kPropertyKey_WorkOutPoint;         // "workout.point"
TESK_API extern const String kPropertyKey_WorkBarAdjustedValue; // "workbar.adjusted"
TESK_API extern const String kPropertyKey_FrameSize;            // "frame.size"
TESK_API extern const String kPropertyKey_AspectRatio;          // "aspect.ratio"
TESK_API extern const String kPropertyKey_HasAlpha;             // "has.alpha"
TESK_API extern const String kPropertyKey_SampleSize;           // "sample.size"
TESK_API extern const String kPropertyKey_ChannelType;          // "channel.type"
TESK_API extern const String kPropertyKey_AudioTrackCount;      // "audio.track.count"
TESK_API extern const String kPropertyKey_ProxyFrameRate;       // "proxy.frame.rate"
TESK_API extern const String kPropertyKey_ProxyFrameSize;       // "proxy.frame.size"
TESK_API extern const String kPropertyKey_ProxyAspectRatio;     // "proxy.aspect.ratio"

} // namespace Tesk
