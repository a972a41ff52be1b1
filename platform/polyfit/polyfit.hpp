#pragma once
// Least-squares polynomial fitting, as the trend calculations of every strategy use it.
//
//   std::vector<double> c = vt::polyfit(x, y, 2);   // c[0]*x^2 + c[1]*x + c[2]
//
// The coefficients come highest power first. The fit solves the least-squares problem on the
// Vandermonde matrix whose columns are scaled to unit length (which keeps a parabola over
// prices of tens of thousands well conditioned) by a rank-revealing QR decomposition, and
// scales the solution back. When the points do not determine the polynomial (fewer distinct
// x values than coefficients) the result is the least-squares solution of smallest norm in
// the scaled columns: a line through a single point is flat, a parabola through two points
// passes through both.
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/core/strided.hpp"

namespace vt {

class PolyfitError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Fits a polynomial of `degree` (0 or more; the system uses 1 and 2) to the points
// (x[i], y[i]) and returns its degree + 1 coefficients, highest power first.
// Throws PolyfitError when x and y differ in length, are empty, hold a value that is not
// finite, or when `degree` is negative.
std::vector<double> polyfit(std::span<const double> x, std::span<const double> y, int degree);

// The same fit written into `coeffs` (degree + 1 elements; PolyfitError for another size). The
// matrices of the decomposition are kept per thread and reused, so that repeated fits of one
// size, as a check at every candle makes them, allocate next to nothing.
void polyfit(std::span<const double> x, std::span<const double> y, int degree, std::span<double> coeffs);

// The least-squares line (degree 1) or parabola (degree 2) through the points (i, y[i]) for
// i = 0 .. n-1, the abscissae of a window of candles, written highest power first into `coeffs`
// (degree + 1 elements). Made for the trend searches, which fit thousands of windows: it reads
// the values as a view (a column of a coin array) and allocates nothing. The fit projects the
// values, taken about their mean, onto the polynomials that are orthogonal over 0 .. n-1 and
// converts the result to powers of x; it agrees with polyfit to rounding.
// Throws PolyfitError for another degree, fewer points than coefficients, a `coeffs` of another
// size, or a value that is not finite.
void polyfit_grid(StridedView y, int degree, std::span<double> coeffs);

}  // namespace vt
