#include "vtpairs/coinarray.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace vt {
namespace {

CoinArray numbered(CoinArray::Index rows, CoinArray::Index cols, CoinArray::Index slack = 0) {
    CoinArray a;
    a.assign(rows, cols, 0.0, slack);
    for (CoinArray::Index r = 0; r < rows; ++r)
        for (CoinArray::Index c = 0; c < cols; ++c) a(r, c) = static_cast<double>(r * 10 + c);
    return a;
}

TEST(CoinArray, ShapeFillAndCheckedAccess) {
    CoinArray a(3, 8, -1.0);
    EXPECT_EQ(a.rows(), 3);
    EXPECT_EQ(a.cols(), 8);
    EXPECT_EQ(a(2, 7), -1.0);
    a(1, 2) = 5.5;
    EXPECT_EQ(a.at(1, 2), 5.5);
    EXPECT_EQ(a.row(1)[2], 5.5);
    EXPECT_EQ(a.data()[1 * 8 + 2], 5.5);
    EXPECT_EQ(a.eigen()(1, 2), 5.5);
    EXPECT_THROW(a(3, 0), std::out_of_range);
    EXPECT_THROW(a(-1, 0), std::out_of_range);
    EXPECT_THROW(a(0, 8), std::out_of_range);
    EXPECT_THROW(a.row(3), std::out_of_range);
    EXPECT_THROW(CoinArray(-1, 8), std::invalid_argument);
    EXPECT_TRUE(CoinArray().empty());
}

// A moved-from array is empty, so its checked access throws instead of reading a dropped buffer.
TEST(CoinArray, MovedFromArrayIsEmpty) {
    CoinArray a = numbered(3, 8, 2);
    CoinArray b = std::move(a);
    EXPECT_EQ(a.rows(), 0);
    EXPECT_EQ(a.cols(), 0);
    EXPECT_THROW(a(2, 7), std::out_of_range);
    EXPECT_EQ(b, numbered(3, 8));
    CoinArray c(1, 1);
    c = std::move(b);
    EXPECT_EQ(b.rows(), 0);
    EXPECT_THROW(b.row(0), std::out_of_range);
    EXPECT_EQ(c, numbered(3, 8));
    c.roll_up(1);  // the slack moved along with the rows
    EXPECT_EQ(c(2, 0), 0.0);
    a = c;  // a moved-from array can be assigned again
    EXPECT_EQ(a, c);
}

// Spare rows are filled in place and taken in by advance(), which moves nothing else.
TEST(CoinArray, AdvanceIntoSpareRows) {
    CoinArray a = numbered(3, 2, 2);
    EXPECT_EQ(a.spare_rows(), 2);
    EXPECT_THROW(a.spare_row(2), std::out_of_range);
    EXPECT_THROW(a.spare_row(-1), std::out_of_range);
    a.spare_row(0)[1] = 31.0;
    a.spare_row(1)[0] = 40.0;
    const double* second = &a(1, 0);
    a.advance();
    EXPECT_EQ(&a(0, 0), second);
    EXPECT_EQ(a, CoinArray::from_rows({{10, 11}, {20, 21}, {0, 31}}));
    a.advance();
    EXPECT_EQ(a, CoinArray::from_rows({{20, 21}, {0, 31}, {40, 0}}));
    EXPECT_EQ(a.spare_rows(), 0);
    EXPECT_THROW(a.advance(), std::out_of_range);
    EXPECT_THROW(CoinArray(0, 2).advance(), std::out_of_range);
}

// Sizes whose cell count overflows are errors, never a wrapped-around small buffer.
TEST(CoinArray, OversizedShapesThrow) {
    constexpr CoinArray::Index kMax = std::numeric_limits<CoinArray::Index>::max();
    EXPECT_THROW(CoinArray(kMax / 4, 8), std::length_error);
    EXPECT_THROW(CoinArray(kMax, 1), std::length_error);
    CoinArray a = numbered(2, 8);
    EXPECT_THROW(a.assign(kMax - 10, 8, 0.0, 4096), std::length_error);
    EXPECT_THROW(a.assign(1, 8, 0.0, kMax), std::length_error);
    EXPECT_EQ(a, numbered(2, 8));  // unchanged
}

TEST(CoinArray, RowsColumnsSlicesAndEigen) {
    const CoinArray a = CoinArray::from_rows({{1, 2}, {3, 4}, {5, 6}});
    EXPECT_EQ(a.col(1), (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(a.slice_rows(1, 3), CoinArray::from_rows({{3, 4}, {5, 6}}));
    EXPECT_EQ(a.slice_rows(2, 2).rows(), 0);
    EXPECT_THROW(a.slice_rows(2, 4), std::out_of_range);
    EXPECT_THROW(a.col(2), std::out_of_range);
    EXPECT_THROW(CoinArray::from_rows({{1, 2}, {3}}), std::invalid_argument);
    EXPECT_EQ(a.eigen().col(0).sum(), 9.0);
    EXPECT_EQ(CoinArray::from_eigen(a.eigen().transpose()), CoinArray::from_rows({{1, 3, 5}, {2, 4, 6}}));
}

// Rolling by one row, many times, with and without slack, gives the same as rotating rows.
TEST(CoinArray, RollUpMatchesRowRotation) {
    for (CoinArray::Index slack : {0, 1, 2, 7}) {
        CoinArray a = numbered(5, 3, slack);
        CoinArray expected = numbered(5, 3);
        for (int step = 0; step < 23; ++step) {
            a.roll_up(1);
            CoinArray next(5, 3);
            for (CoinArray::Index r = 0; r < 5; ++r)
                for (CoinArray::Index c = 0; c < 3; ++c) next(r, c) = expected((r + 1) % 5, c);
            expected = next;
            ASSERT_EQ(a, expected) << "slack " << slack << " step " << step;
            a(4, 0) += 100.0;  // writes into the new last row stay in place
            expected(4, 0) += 100.0;
        }
    }
}

TEST(CoinArray, RollUpByManyRowsWrapsAround) {
    CoinArray a = numbered(4, 2);
    a.roll_up(2);
    EXPECT_EQ(a, CoinArray::from_rows({{20, 21}, {30, 31}, {0, 1}, {10, 11}}));
    a.roll_up(6);  // 6 = 4 + 2
    EXPECT_EQ(a, numbered(4, 2));
    EXPECT_THROW(CoinArray(0, 8).roll_up(1), std::out_of_range);
    EXPECT_THROW(a.roll_up(-1), std::invalid_argument);
}

TEST(CoinArray, SlidingRollDoesNotReallocate) {
    CoinArray a = numbered(3, 8, 3);
    const double* before_first = a.data();
    for (int i = 0; i < 20; ++i) a.roll_up(1);
    // The rows live in the buffer made by assign: 3 rows plus 3 spare.
    EXPECT_GE(a.data(), before_first);
    EXPECT_LE(a.data(), before_first + 3 * 8);
}

}  // namespace
}  // namespace vt
