// Geometry: the distance from a point to a segment and the natural cubic
// spline; and the byte table of the library's CRC-based hash values.
#pragma once

#include <vector>

#include "TeskTypes.h"

namespace Tesk {

template <class T>
// A point in the plane.
struct ParamPoint {
    //@{
    // The coordinates.
    T x;
    T y;
    //@}
};

namespace Geometry {

// The distance from inPoint to the segment inA-inB (to inA when the two are
// equal), through the integer foot point truncated toward zero. Exact while
// coordinate differences stay within +-2^26; defined for any coordinates.
TESK_API float PointToLineSegmentDistance2D(const ParamPoint<int>& inPoint, const ParamPoint<int>& inA,
                                            const ParamPoint<int>& inB);

// Fills outY2[0..inCount-1] with the second derivatives of the natural cubic
// spline through (inX[i], inY[i]) (x increasing). One point gives 0; two give
// 0, 0 (a line). A point whose x does not lie strictly between its neighbours'
// gets 0 and leaves the rest finite: nothing divides by zero and nothing is
// read outside the arrays. False, with nothing written, when a pointer is null
// or inCount is 0.
TESK_API bool SolveNaturalCubicSpline2D(const float* inX, const float* inY, unsigned long inCount, float* outY2);
// The spline's value at inXQuery into *outY (extrapolated from the first or
// last interval outside the points). False, with *outY unchanged, when a
// pointer is null, inCount is 0, or the bracketing interval has zero width
// (so always for one point, and for equal x values around inXQuery).
TESK_API bool InterpolateNaturalCubicSpline2D(const float* inX, const float* inY, const float* inY2,
                                              unsigned long inCount, float inXQuery, float* outY);

} // namespace Geometry

// The 256 low bytes of the reflected CRC-32 table (polynomial 0xEDB88320):
// 0x00, 0x96, 0x2C, 0xBA, ... 0x8D. Made once, on first use from any thread.
TESK_API const std::vector<unsigned char>& GetCRCTable();

// Holds the CRC table for code that reads it without a call.
class TESK_API CRCHashValue {
public:
    // The table of GetCRCTable, set when the library is loaded.
    static const std::vector<unsigned char>* sCRCTable;
};

} // namespace Tesk
