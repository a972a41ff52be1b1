// Moments and least-squares line, fit quality and slope of polynomial fits, relative strength.
// The expected values are worked by hand.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_tools/trendmath.hpp"

namespace {

using V = std::vector<double>;
using X = std::vector<std::int64_t>;

TEST(TrendMath, Moments) {
    EXPECT_EQ(vt::mean(V{2, 4}), 3.0);
    EXPECT_EQ(vt::mean(V{5}), 5.0);
    EXPECT_THROW(vt::mean(V{}), std::domain_error);
    EXPECT_EQ(vt::variance(V{1, 2, 3}, 2.0), 2.0) << "a sum, not divided by the count";
    EXPECT_EQ(vt::variance(V{}, 2.0), 0.0);
    EXPECT_EQ(vt::covariance(V{0, 1, 2}, 1.0, V{1, 3, 5}, 3.0), 4.0);
    EXPECT_EQ(vt::covariance(V{0, 1, 2}, 1.0, V{1, 3, 5, 99}, 3.0), 4.0) << "extra y values are ignored";
    EXPECT_EQ(vt::covariance(V{}, 1.0, V{}, 3.0), 0.0);
    EXPECT_THROW(vt::covariance(V{0, 1, 2}, 1.0, V{1, 3}, 3.0), std::out_of_range);
    EXPECT_EQ(vt::r2_metric(4.0, 2.0, 8.0), 1.0);
    EXPECT_EQ(vt::r2_metric(3.0, 0.0, 0.0), 1.0);
    EXPECT_EQ(vt::r2_metric(1.0, 2.0, 8.0), 0.0625);
    EXPECT_THROW(vt::r2_metric(1.0, 0.0, 2.0), std::domain_error);
}

TEST(TrendMath, LeastSquaresLine) {
    using A = std::array<double, 4>;
    EXPECT_EQ(vt::coefficients(V{0, 1, 2}, V{1, 3, 5}), (A{1.0, 2.0, 1.0, 3.0}));
    EXPECT_EQ(vt::coefficients(V{0, 1, 2, 3}, V{1, 2, 2, 1}), (A{1.5, 0.0, 0.0, 1.5})) << "a symmetric hump";
    EXPECT_EQ(vt::coefficients(V{0, 1, 2, 3}, V{2, 2, 2, 2}), (A{2.0, 0.0, 1.0, 2.0})) << "flat prices score 1";
    // A y longer than x: its mean and variance take every y, the covariance the first two.
    // x mean 0.5, y mean 3, cov 1, var_x 0.5, var_y 8: b1 2, b0 2, r2 1 / 4.
    EXPECT_EQ(vt::coefficients(V{0, 1}, V{1, 3, 5}), (A{2.0, 2.0, 0.25, 3.0}));
    EXPECT_THROW(vt::coefficients(V{}, V{}), std::domain_error);
    EXPECT_THROW(vt::coefficients(V{3, 3, 3}, V{1, 2, 3}), std::domain_error);
    EXPECT_THROW(vt::coefficients(V{0, 1, 2}, V{1, 2}), std::out_of_range);
}

TEST(TrendMath, FitQualityAndSlope) {
    const X x4 = {0, 1, 2, 3};
    EXPECT_EQ(vt::r2_metric_quad(x4, V{2, 2, 2, 2}, V{5, -1, 7}), 1.0) << "no spread";
    EXPECT_EQ(vt::r2_metric_lin(x4, V{2, 2, 2, 2}, V{5, -1}), 1.0);
    // y = x^2 - 2x + 3 at x = 0 .. 4.
    EXPECT_EQ(vt::r2_metric_quad(X{0, 1, 2, 3, 4}, V{3, 2, 3, 6, 11}, V{1, -2, 3}), 1.0);
    // The mean as the line: ssr equals sst.
    EXPECT_EQ(vt::r2_metric_lin(x4, V{1, 2, 3, 4}, V{0, 2.5}), 0.0);
    // Worse than the mean: ssr 81 + 49 + 25 + 9 = 164, sst 5.
    EXPECT_DOUBLE_EQ(vt::r2_metric_lin(x4, V{1, 2, 3, 4}, V{-1, 10}), 1.0 - 164.0 / 5.0);
    // x shorter than y: the mean (4) takes the last value, the sums do not: sst 14, ssr 2.
    EXPECT_DOUBLE_EQ(vt::r2_metric_lin(X{0, 1, 2}, V{1, 2, 3, 10}, V{0, 2}), 1.0 - 2.0 / 14.0);
    EXPECT_THROW(vt::r2_metric_quad(x4, V{1, 2, 3, 4}, V{1, 2}), std::out_of_range);
    EXPECT_THROW(vt::r2_metric_lin(x4, V{1, 2, 3, 4}, V{1}), std::out_of_range);
    EXPECT_THROW(vt::r2_metric_lin(X{0, 4}, V{1, 2, 3, 4}, V{1, 1}), std::out_of_range);
    EXPECT_THROW(vt::r2_metric_lin(X{-1, 0}, V{1, 2, 3, 4}, V{1, 1}), std::out_of_range);
    EXPECT_THROW(vt::r2_metric_quad(X{}, V{}, V{1, 1, 1}), std::domain_error);
    EXPECT_EQ(vt::r2_metric_quad(X{}, V{1, 2}, V{1, 1, 1}), 1.0) << "no positions, sst 0";

    EXPECT_EQ(vt::qtrend(1.0, -4.0, 2), 0.0);
    EXPECT_EQ(vt::qtrend(0.5, 1.0, 3), 4.0);
    EXPECT_EQ(vt::qtrend(-0.25, 3.0, 8), -1.0);
}

TEST(TrendMath, RelativeStrength) {
    EXPECT_EQ(vt::ind_RSI(V{}), 0.5);
    EXPECT_THROW(vt::ind_RSI(V{7}), std::domain_error);
    EXPECT_EQ(vt::ind_RSI(V{2, 2}), 0.5);
    EXPECT_EQ(vt::ind_RSI(V{4, 4, 4, 4}), 0.5);
    EXPECT_EQ(vt::ind_RSI(V{1, 2, 3}), 1.0);
    EXPECT_EQ(vt::ind_RSI(V{3, 2, 1}), 0.0);
    EXPECT_DOUBLE_EQ(vt::ind_RSI(V{1, 3, 2}), 2.0 / 3.0);
    EXPECT_EQ(vt::ind_RSI(V{1, 2, 1}), 0.5);
    EXPECT_DOUBLE_EQ(vt::ind_RSI(V{10, 30, 20}), 2.0 / 3.0) << "no matter the scale";
    EXPECT_DOUBLE_EQ(vt::ind_RSI(V{1, 2, 3, 2}), 2.0 / 3.0) << "the same rises and falls in more steps";
    // A column of a row-major block, as the indicator pass reads its windows.
    const V rows = {0, 1, 0, 3, 0, 2};
    EXPECT_DOUBLE_EQ(vt::ind_RSI(vt::StridedView(rows.data() + 1, 3, 2)), 2.0 / 3.0);
}

}  // namespace
