#pragma once
// Trend maths of the strategies: moments and the least-squares line of a set of points, the fit
// quality (r2) and slope of fitted polynomials, and the relative strength of a run of values.
//
// Sums run from left to right, starting from 0, in plain doubles; a square is the value
// multiplied by itself. Where a division by zero would give no number the functions throw
// std::domain_error; an index outside a list is std::out_of_range. All of them are pure.
//
// Values are read through vt::StridedView, so a vector, a span or a column of a coin array
// (a window of closes) can be passed without a copy. The templates in `trendmath` are the one
// implementation: the trend searches instantiate them on a window's abscissae 0 .. n-1, so a
// search's r2 is bit for bit what the functions below give for the same window.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/core/strided.hpp"

namespace vt {

// ---- Moments and least-squares line ----

// Sum of the values divided by their count. No values: std::domain_error.
double mean(StridedView values);
// Sum of (value - mean)^2 (not divided by the count).
double variance(StridedView values, double mean);
// Sum over the indices i of x of (x[i] - x_mean) * (y[i] - y_mean). A y shorter than x:
// std::out_of_range; elements of y beyond x are ignored.
double covariance(StridedView x, double x_mean, StridedView y, double y_mean);
// 1 when var_y is 0; otherwise cov^2 / (var_x * var_y). A zero divisor: std::domain_error.
double r2_metric(double cov, double var_x, double var_y);
// The least-squares line y = b0 + b1 x: {b0, b1, r2, mean of y}. A y shorter than x:
// std::out_of_range; no points, or x values that are all equal: std::domain_error.
std::array<double, 4> coefficients(StridedView x, StridedView y);

// ---- Fit quality and slope of polynomial fits ----

// r2 of the line coeffs[0] x + coeffs[1] (r2_metric_lin) or of the parabola
// coeffs[0] x^2 + coeffs[1] x + coeffs[2] (r2_metric_quad) over the points (x_i, y[x_i]): the
// elements of x are abscissae and positions into y alike (callers pass 0 .. n-1). The mean runs
// over all of y, the sums over the positions of x; 1 - ssr / sst when sst > 0, else 1 (not
// clamped). Too few coefficients or a position outside y: std::out_of_range; an empty y:
// std::domain_error.
double r2_metric_lin(std::span<const std::int64_t> x, StridedView y, std::span<const double> coeffs);
double r2_metric_quad(std::span<const std::int64_t> x, StridedView y, std::span<const double> coeffs);
// Slope 2 a x + b of the parabola a x^2 + b x + c at x, evaluated as (2 a) x + b.
inline double qtrend(double a, double b, double x) { return (2.0 * a) * x + b; }

// ---- Exponential moving average ----

// The weight of the newest value in an exponential moving average over `period` values:
// 2 / (period + 1).
inline double ema_factor(std::int64_t period) { return 2.0 / (static_cast<double>(period) + 1.0); }
// One step of an exponential moving average: (value - previous) * factor + previous, in this
// order.
inline double ema_step(double value, double previous, double factor) { return (value - previous) * factor + previous; }

// ---- Relative strength ----

// Mean rise per step over mean rise plus mean fall per step, on a 0..1 scale; 0.5 when nothing
// moves (and for no values). One value has no step: std::domain_error.
double ind_RSI(StridedView mycandles);

namespace trendmath {

// The abscissae 0, 1, ..., n-1 of a window, as positions and as values, made on the fly.
struct WindowX {
    std::size_t n;
    std::size_t size() const noexcept { return n; }
    std::int64_t operator[](std::size_t i) const noexcept { return static_cast<std::int64_t>(i); }
};

[[noreturn]] void throw_division(const char* what);

template <class Values>
double mean(const Values& values) {
    if (values.size() == 0) throw_division("mean of no values");
    double sum = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) sum += static_cast<double>(values[i]);
    return sum / static_cast<double>(values.size());
}

template <class X, class Y>
std::array<double, 4> coefficients(const X& x, const Y& y) {
    const std::size_t n = x.size();
    if (y.size() < n) throw std::out_of_range("coefficients: fewer y values than x values");
    const double x_mean = trendmath::mean(x);
    const double y_mean = trendmath::mean(y);
    // covariance and variance(x) over the indices of x, variance(y) over all of y; one pass,
    // each sum still from left to right.
    double cov = 0.0, var_x = 0.0, var_y = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = static_cast<double>(x[i]) - x_mean;
        const double dy = y[i] - y_mean;
        cov += dx * dy;
        var_x += dx * dx;
        var_y += dy * dy;
    }
    for (std::size_t i = n; i < y.size(); ++i) {
        const double dy = y[i] - y_mean;
        var_y += dy * dy;
    }
    if (var_x == 0.0) throw_division("coefficients: the x values are all equal");
    const double b1 = cov / var_x;
    const double b0 = y_mean - b1 * x_mean;
    const double cor = vt::r2_metric(cov, var_x, var_y);
    return {b0, b1, cor, y_mean};
}

// r2 of a polynomial of degree 1 (a x + b) or 2 (a x^2 + b x + c) over the points (x_i, y[x_i]);
// the positions must lie inside y.
template <int Degree, class X, class Y>
double r2_poly(const X& x, const Y& y, double a, double b, double c) {
    const double y_mean = trendmath::mean(y);
    double sst = 0.0, ssr = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::int64_t pos = x[i];
        const double yi = y[static_cast<std::size_t>(pos)];
        const double xi = static_cast<double>(pos);
        const double dy = yi - y_mean;
        sst += dy * dy;
        double fitted;
        if constexpr (Degree == 1) {
            fitted = a * xi + b;
        } else {
            fitted = ((a * xi) * xi + b * xi) + c;
        }
        const double res = yi - fitted;
        ssr += res * res;
    }
    return sst > 0.0 ? 1.0 - ssr / sst : 1.0;
}

}  // namespace trendmath

}  // namespace vt
