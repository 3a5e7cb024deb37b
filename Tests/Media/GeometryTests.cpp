/*
 * Checks the distance from a point to a segment, the natural cubic spline and the shared CRC
 * table. The spline works in two steps: the solver fills an array with second derivatives, and the
 * interpolation reads that array together with the same points, so the solver must succeed first.
 * Arrays and values are preset to numbers such as 9 and 42 to show what a refused call leaves
 * alone. The table tests check contents as well as identity, since callers share one vector.
 */
#include "TeskGeometry.h"

#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace Tesk;

TEST(Geometry, PointToSegmentDistance) {
    struct Case {
        ParamPoint<int> p, a, b;
        float distance;
    };
    // The nearest point may be inside the segment or at an end. For (13, 4) it is the end (10, 0),
    // giving a 3-4-5 triangle; for (0, 2) against the diagonal it is (1, 1), at a distance of
    // sqrt(2). The first row is a segment of no length, which counts as a point.
    const Case cases[] = {
        {{3, 4}, {0, 0}, {0, 0}, 5.0f},   {{5, 5}, {0, 0}, {10, 0}, 5.0f},  {{-3, 4}, {0, 0}, {10, 0}, 5.0f},
        {{13, 4}, {0, 0}, {10, 0}, 5.0f}, {{5, 0}, {0, 0}, {10, 0}, 0.0f},  {{0, 5}, {-5, 0}, {5, 0}, 5.0f},
        {{1, 1}, {0, 0}, {3, 3}, 0.0f},   {{0, 2}, {0, 0}, {2, 2}, std::sqrt(2.0f)},
    };
    for (const Case& test : cases)
        EXPECT_FLOAT_EQ(Geometry::PointToLineSegmentDistance2D(test.p, test.a, test.b), test.distance)
            << test.p.x << "," << test.p.y;
    // Far apart coordinates stay exact in 64 bits instead of overflowing.
    EXPECT_FLOAT_EQ(Geometry::PointToLineSegmentDistance2D({INT_MAX, 0}, {INT_MIN, 0}, {INT_MIN, 0}), 4294967295.0f);
    // The squared differences here come close to 2^64, more than a signed 64-bit integer holds, so
    // a wrapped sum could turn up as zero, negative or NaN.
    EXPECT_GT(Geometry::PointToLineSegmentDistance2D({INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MIN, INT_MAX}), 0.0f);
}

TEST(Geometry, NaturalCubicSpline) {
    float x[] = {0, 1, 2};
    float y[] = {0, 1, 0};
    float y2[3] = {9, 9, 9};
    ASSERT_TRUE(Geometry::SolveNaturalCubicSpline2D(x, y, 3, y2));
    // Natural means a second derivative of 0 at both ends. The middle one solves 2 * (1 + 1) * m =
    // 6 * (-1 - 1), so m = -3.
    EXPECT_FLOAT_EQ(y2[0], 0.0f);
    EXPECT_FLOAT_EQ(y2[1], -3.0f);
    EXPECT_FLOAT_EQ(y2[2], 0.0f);
    float value = 0;
    ASSERT_TRUE(Geometry::InterpolateNaturalCubicSpline2D(x, y, y2, 3, 1.0f, &value));
    EXPECT_FLOAT_EQ(value, 1.0f);
    ASSERT_TRUE(Geometry::InterpolateNaturalCubicSpline2D(x, y, y2, 3, 0.5f, &value));
    // The straight line gives 0.5 halfway, and the curve adds (0.5^3 - 0.5) * -3 / 6 = 0.1875.
    EXPECT_FLOAT_EQ(value, 0.6875f);
    ASSERT_TRUE(Geometry::InterpolateNaturalCubicSpline2D(x, y, y2, 3, 1.5f, &value));
    EXPECT_FLOAT_EQ(value, 0.6875f);
    // Outside the points: extrapolated from the end intervals.
    ASSERT_TRUE(Geometry::InterpolateNaturalCubicSpline2D(x, y, y2, 3, -1.0f, &value));
    EXPECT_TRUE(std::isfinite(value));

    // Two points: a line.
    float lineX[] = {0, 4};
    float lineY[] = {1, 9};
    float lineY2[2] = {5, 5};
    ASSERT_TRUE(Geometry::SolveNaturalCubicSpline2D(lineX, lineY, 2, lineY2));
    EXPECT_EQ(lineY2[0], 0.0f);
    EXPECT_EQ(lineY2[1], 0.0f);
    ASSERT_TRUE(Geometry::InterpolateNaturalCubicSpline2D(lineX, lineY, lineY2, 2, 1.0f, &value));
    EXPECT_FLOAT_EQ(value, 3.0f);
}

// Too few points and equal x values: defined answers, no read outside the
// arrays (the sanitizer builds check) and no division by zero.
TEST(Geometry, SplineWithTooFewPointsOrEqualX) {
    float y2[4] = {9, 9, 9, 9};
    float value = 42;
    // Serves as both the x and the y array in the calls below.
    float one[] = {3};
    EXPECT_FALSE(Geometry::SolveNaturalCubicSpline2D(one, one, 0, y2));
    EXPECT_EQ(y2[0], 9.0f);
    EXPECT_FALSE(Geometry::SolveNaturalCubicSpline2D(nullptr, one, 1, y2));
    EXPECT_FALSE(Geometry::SolveNaturalCubicSpline2D(one, one, 1, nullptr));
    // A single point can be solved, with second derivative 0, although nothing can be interpolated
    // from it.
    ASSERT_TRUE(Geometry::SolveNaturalCubicSpline2D(one, one, 1, y2));
    EXPECT_EQ(y2[0], 0.0f);
    EXPECT_EQ(y2[1], 9.0f); // nothing past the one point
    // One point has no interval to interpolate in.
    EXPECT_FALSE(Geometry::InterpolateNaturalCubicSpline2D(one, one, y2, 1, 3.0f, &value));
    EXPECT_FALSE(Geometry::InterpolateNaturalCubicSpline2D(one, one, y2, 0, 3.0f, &value));
    EXPECT_FALSE(Geometry::InterpolateNaturalCubicSpline2D(one, one, y2, 1, 3.0f, nullptr));
    EXPECT_EQ(value, 42.0f);

    // Equal x values: those points get 0, the rest stays finite.
    float x[] = {0, 1, 1, 2, 2};
    float y[] = {0, 1, 2, 3, 4};
    float y2Equal[5] = {9, 9, 9, 9, 9};
    ASSERT_TRUE(Geometry::SolveNaturalCubicSpline2D(x, y, 5, y2Equal));
    for (float second : y2Equal) EXPECT_TRUE(std::isfinite(second));
    // Points 1 and 2 share x = 1, and points 3 and 4 share x = 2.
    EXPECT_EQ(y2Equal[1], 0.0f);
    EXPECT_EQ(y2Equal[2], 0.0f);
    EXPECT_EQ(y2Equal[3], 0.0f);
    // The zero-width last pair brackets x = 3: false, value unchanged; elsewhere a value.
    EXPECT_FALSE(Geometry::InterpolateNaturalCubicSpline2D(x, y, y2Equal, 5, 3.0f, &value));
    EXPECT_EQ(value, 42.0f);
    ASSERT_TRUE(Geometry::InterpolateNaturalCubicSpline2D(x, y, y2Equal, 5, 1.5f, &value));
    // 1.5 lies between (1, 2) and (2, 3), whose second derivatives are both 0, so the curve is the
    // straight line there.
    EXPECT_FLOAT_EQ(value, 2.5f);
    float same[] = {5, 5};
    float sameY[] = {1, 2};
    // Solving succeeds because both ends get 0 anyway; the missing width matters only when
    // interpolating.
    ASSERT_TRUE(Geometry::SolveNaturalCubicSpline2D(same, sameY, 2, y2));
    EXPECT_FALSE(Geometry::InterpolateNaturalCubicSpline2D(same, sameY, y2, 2, 5.0f, &value));
}

TEST(CRCTable, LowBytesOfTheReflectedCRC32Table) {
    const std::vector<unsigned char>& table = GetCRCTable();
    ASSERT_EQ(table.size(), 256u);
    // The full entries of the well-known table are 32 bits wide, for example 0x77073096 at index
    // 1; only the last byte, 0x96, is kept.
    const unsigned char first[] = {0x00, 0x96, 0x2C, 0xBA, 0x19, 0x8F, 0x35, 0xA3};
    for (int index = 0; index < 8; ++index) EXPECT_EQ(table[index], first[index]) << index;
    EXPECT_EQ(table[255], 0x8D);
    EXPECT_EQ(&GetCRCTable(), &table);
    EXPECT_EQ(CRCHashValue::sCRCTable, &table);

    // The same vector from every thread.
    std::vector<const std::vector<unsigned char>*> seen(8, nullptr);
    // The vector seen has its full size before any thread starts, so each thread writes its own
    // slot without a lock or a reallocation.
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < seen.size(); ++index)
        threads.emplace_back([&seen, index] { seen[index] = &GetCRCTable(); });
    // The joins must come before the slots are read, and a std::thread destroyed while joinable
    // ends the program.
    for (std::thread& thread : threads) thread.join();
    for (const auto* each : seen) EXPECT_EQ(each, &table);
}
