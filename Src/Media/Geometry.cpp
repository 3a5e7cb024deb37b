// Geometry: the distance from a point to a segment and the natural cubic
// spline; and the byte table behind the CRC-based hash values.
#include "TeskGeometry.h"

#include <cmath>
#include <cstdint>

namespace Tesk {

namespace {

// Sums of products of coordinate differences, exact for differences within
// +-2^26 and never overflowing beyond.
double Product(std::int64_t inA, std::int64_t inB) { return static_cast<double>(inA) * static_cast<double>(inB); }

// The differences are taken in 64 bits because two int coordinates can lie further apart than an
// int can hold. The squares are summed as doubles and narrowed to float only for the root: (0,0)
// and (3,4) give 9 + 16 = 25 and so 5.
float Distance(const ParamPoint<int>& inA, const ParamPoint<int>& inB) {
    const std::int64_t dx = static_cast<std::int64_t>(inA.x) - inB.x;
    const std::int64_t dy = static_cast<std::int64_t>(inA.y) - inB.y;
    return std::sqrt(static_cast<float>(Product(dx, dx) + Product(dy, dy)));
}

// Truncates toward zero to an int, saturating where the float lies outside int.
int TruncateToInt(float inValue) {
    // The negated test also catches a value that is not a number, which becomes 0 because casting
    // it to int would be undefined.
    if (!(inValue > -2147483648.0f)) return inValue != inValue ? 0 : INT32_MIN;
    if (!(inValue < 2147483648.0f)) return INT32_MAX;
    return static_cast<int>(inValue);
}

} // namespace

namespace Geometry {

// Projects the point onto the line through inA and inB, with t as the fraction of the way from
// inA. For inA (0,0), inB (10,0) and the point (4,3), dot is 40, t is 40 / 100 = 0.4, the foot is
// (4,0) and the result 3.
float PointToLineSegmentDistance2D(const ParamPoint<int>& inPoint, const ParamPoint<int>& inA,
                                   const ParamPoint<int>& inB) {
    // A segment of no length would make t zero divided by zero below.
    if (inA.x == inB.x && inA.y == inB.y) return Distance(inPoint, inA);
    const std::int64_t abx = static_cast<std::int64_t>(inB.x) - inA.x;
    const std::int64_t aby = static_cast<std::int64_t>(inB.y) - inA.y;
    const double dot = Product(static_cast<std::int64_t>(inPoint.y) - inA.y, aby) +
                       Product(static_cast<std::int64_t>(inPoint.x) - inA.x, abx);
    const float length = Distance(inB, inA);
    const float t = static_cast<float>(dot) / (length * length);
    if (t < 0.0f) return Distance(inPoint, inA);
    if (t > 1.0f) return Distance(inPoint, inB);
    // The foot is cut to whole coordinates, so the result is the distance to that grid point and
    // not to the exact projection.
    const ParamPoint<int> foot{TruncateToInt(static_cast<float>(inA.x) + t * static_cast<float>(abx)),
                               TruncateToInt(static_cast<float>(inA.y) + t * static_cast<float>(aby))};
    return Distance(inPoint, foot);
}

// Solves for the second derivatives in two sweeps, with outY2 holding elimination factors until
// the second one turns them into results. For x 0, 1, 2 and y 0, 1, 0, the middle point gets
// factor -0.25 and u = -3, and ends as -0.25 * 0 - 3 = -3.
bool SolveNaturalCubicSpline2D(const float* inX, const float* inY, unsigned long inCount, float* outY2) {
    if (inX == nullptr || inY == nullptr || outY2 == nullptr || inCount == 0) return false;
    outY2[0] = 0.0f;
    if (inCount == 1) return true;
    std::vector<float> u(inCount - 1, 0.0f);
    for (unsigned long i = 1; i + 1 < inCount; ++i) {
        outY2[i] = 0.0f;
        // Only where x strictly increases around i: elsewhere a width would be zero.
        if (!(inX[i - 1] < inX[i] && inX[i] < inX[i + 1])) continue;
        const float sig = (inX[i] - inX[i - 1]) / (inX[i + 1] - inX[i - 1]);
        const float p = sig * outY2[i - 1] + 2.0f;
        if (p == 0.0f) continue;
        outY2[i] = (sig - 1.0f) / p;
        const double slopes = static_cast<double>((inY[i + 1] - inY[i]) / (inX[i + 1] - inX[i])) -
                              static_cast<double>((inY[i] - inY[i - 1]) / (inX[i] - inX[i - 1]));
        u[i] = static_cast<float>((6.0 * slopes / static_cast<double>(inX[i + 1] - inX[i - 1]) -
                                   static_cast<double>(sig) * u[i - 1]) /
                                  static_cast<double>(p));
    }
    outY2[inCount - 1] = 0.0f;
    // Must run downward, since each result needs the finished one above it. The test before the
    // decrement stops the unsigned index at 0.
    for (unsigned long k = inCount - 1; k-- > 0;) outY2[k] = outY2[k] * outY2[k + 1] + u[k];
    return true;
}

// Expects inX in ascending order and inY2 as SolveNaturalCubicSpline2D left it for the same
// points.
bool InterpolateNaturalCubicSpline2D(const float* inX, const float* inY, const float* inY2, unsigned long inCount,
                                     float inXQuery, float* outY) {
    if (inX == nullptr || inY == nullptr || inY2 == nullptr || outY == nullptr || inCount == 0) return false;
    unsigned long low = 0;
    unsigned long high = inCount - 1;
    // Halves the range down to two neighbouring points. A query outside the points ends in the
    // first or last interval, whose cubic is then extended.
    while (high - low > 1) {
        const unsigned long middle = low + (high - low) / 2;
        if (inX[middle] > inXQuery)
            high = middle;
        else
            low = middle;
    }
    const float h = inX[high] - inX[low];
    // Also the way out for a single point, where low equals high; outY is left unwritten.
    if (h == 0.0f) return false;
    const float a = (inX[high] - inXQuery) / h;
    const float b = (inXQuery - inX[low]) / h;
    const double curve =
        static_cast<double>(((a * a * a - a) * inY2[low] + (b * b * b - b) * inY2[high]) * (h * h)) / 6.0;
    *outY = static_cast<float>(static_cast<double>(a * inY[low] + b * inY[high]) + curve);
    return true;
}

} // namespace Geometry

const std::vector<unsigned char>& GetCRCTable() {
    static const std::vector<unsigned char> sTable = [] {
        std::vector<unsigned char> table(256);
        for (std::uint32_t index = 0; index < 256; ++index) {
            std::uint32_t value = index;
            // Index 128 shifts down to 1 in seven rounds, and the eighth turns it into 0xEDB88320,
            // of which the table keeps 0x20.
            for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            table[index] = static_cast<unsigned char>(value & 0xFF);
        }
        return table;
    }();
    return sTable;
}

const std::vector<unsigned char>* CRCHashValue::sCRCTable = &GetCRCTable();

} // namespace Tesk
