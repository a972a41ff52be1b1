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

}  // namespace vt
