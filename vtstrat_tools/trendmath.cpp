/*
 * The out-of-line half of the trend maths. mean and coefficients forward to the templates in
 * trendmath, and variance and covariance are plain left-to-right sums. r2_metric_lin and
 * r2_metric_quad check the coefficient count, an empty y and every position before calling
 * r2_poly, which indexes y without checks. ind_RSI computes relative strength from per-step rises
 * and falls.
 */
#include "vtstrat_tools/trendmath.hpp"

#include <string>

namespace vt {

namespace trendmath {

// Declared [[noreturn]] in the header, so callers can use it in place of a return.
void throw_division(const char* what) { throw std::domain_error(std::string("division by zero: ") + what); }

namespace {

// Positions given as a list: each must lie inside y.
void check_positions(std::span<const std::int64_t> x, std::size_t ysize, const char* what) {
    // Each position becomes an index into y inside r2_poly, so every one is checked here first.
    for (const std::int64_t pos : x)
        if (pos < 0 || static_cast<std::size_t>(pos) >= ysize)
            throw std::out_of_range(std::string(what) + ": position " + std::to_string(pos) + " outside " +
                                    std::to_string(ysize) + " values");
}

void check_coeffs(std::span<const double> coeffs, std::size_t needed, const char* what) {
    if (coeffs.size() < needed)
        throw std::out_of_range(std::string(what) + ": " + std::to_string(coeffs.size()) + " coefficients, " +
                                std::to_string(needed) + " needed");
}

}  // namespace

}  // namespace trendmath

double mean(StridedView values) { return trendmath::mean(values); }

double variance(StridedView values, double mean) {
    double sum = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double d = values[i] - mean;
        sum += d * d;
    }
    return sum;
}

double covariance(StridedView x, double x_mean, StridedView y, double y_mean) {
    if (y.size() < x.size()) throw std::out_of_range("covariance: fewer y values than x values");
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += (x[i] - x_mean) * (y[i] - y_mean);
    return sum;
}

double r2_metric(double cov, double var_x, double var_y) {
    // A constant y returns 1 before var_x is looked at, so var_x = var_y = 0 gives 1 rather than
    // an error.
    if (var_y == 0.0) return 1.0;
    const double divisor = var_x * var_y;
    if (divisor == 0.0) trendmath::throw_division("r2_metric");
    return (cov * cov) / divisor;
}

std::array<double, 4> coefficients(StridedView x, StridedView y) { return trendmath::coefficients(x, y); }

double r2_metric_lin(std::span<const std::int64_t> x, StridedView y, std::span<const double> coeffs) {
    trendmath::check_coeffs(coeffs, 2, "r2_metric_lin");
    // Checked before the positions so that an empty y reports std::domain_error rather than
    // std::out_of_range.
    if (y.empty()) trendmath::throw_division("mean of no values");
    trendmath::check_positions(x, y.size(), "r2_metric_lin");
    // For degree 1, coeffs[0] is the slope and coeffs[1] the intercept; the 0.0 for c is never
    // read.
    return trendmath::r2_poly<1>(x, y, coeffs[0], coeffs[1], 0.0);
}

double r2_metric_quad(std::span<const std::int64_t> x, StridedView y, std::span<const double> coeffs) {
    trendmath::check_coeffs(coeffs, 3, "r2_metric_quad");
    if (y.empty()) trendmath::throw_division("mean of no values");
    trendmath::check_positions(x, y.size(), "r2_metric_quad");
    return trendmath::r2_poly<2>(x, y, coeffs[0], coeffs[1], coeffs[2]);
}

double ind_RSI(StridedView mycandles) {
    const std::size_t n = mycandles.size();
    double sum_hi = 0.0;
    double sum_lo = 0.0;
    for (std::size_t k = 1; k < n; ++k) {
        const double rise = mycandles[k] - mycandles[k - 1];
        const double fall = mycandles[k - 1] - mycandles[k];
        sum_hi += rise > 0.0 ? rise : 0.0;
        sum_lo += fall > 0.0 ? fall : 0.0;
    }
    if (n == 1) trendmath::throw_division("ind_RSI of one value");
    // No values: the division by -1 leaves both means at zero.
    const double steps = static_cast<double>(n) - 1.0;
    const double mean_hi = sum_hi / steps;
    const double mean_lo = sum_lo / steps;
    // Example: values 1, 3, 2 give a rise of 2 and a fall of 1 over 2 steps, so 1 / (1 + 0.5) ≈
    // 0.667.
    if (mean_hi + mean_lo > 0.0) return mean_hi / (mean_hi + mean_lo);
    return 0.5;
}

}  // namespace vt
