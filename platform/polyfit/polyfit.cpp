#include "platform/polyfit/polyfit.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include <Eigen/Dense>

#include "platform/thread/threadowned.hpp"

namespace vt {

namespace {

// The matrices of one fit, kept per thread: Eigen keeps the storage of a matrix that is given
// its size again, so fits of the same size reuse it.
struct FitWorkspace {
    Eigen::MatrixXd lhs;
    Eigen::VectorXd scale;
    Eigen::VectorXd rhs;
    Eigen::VectorXd solution;
    Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod;
};

// The faults of the points and the degree, as PolyfitError.
void check_fit(std::span<const double> x, std::span<const double> y, int degree) {
    if (degree < 0) throw PolyfitError("polyfit: degree must be 0 or more, got " + std::to_string(degree));
    if (x.empty()) throw PolyfitError("polyfit: no points to fit");
    if (x.size() != y.size())
        throw PolyfitError("polyfit: x and y differ in length (" + std::to_string(x.size()) + " and " +
                           std::to_string(y.size()) + ")");
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
            throw PolyfitError("polyfit: point " + std::to_string(i) + " is not finite");
    }
}

// The fit of checked points into `coeffs`, in the thread's workspace.
void fit(std::span<const double> x, std::span<const double> y, int degree, std::span<double> coeffs) {
    FitWorkspace& work = thread_owned<FitWorkspace>();
    const Eigen::Index rows = static_cast<Eigen::Index>(x.size());
    const Eigen::Index cols = static_cast<Eigen::Index>(degree) + 1;  // no int overflow at INT_MAX

    // Vandermonde matrix, highest power in the first column; powers by repeated products.
    Eigen::MatrixXd& lhs = work.lhs;
    lhs.resize(rows, cols);
    for (Eigen::Index r = 0; r < rows; ++r) {
        double power = 1.0;
        lhs(r, cols - 1) = 1.0;
        for (Eigen::Index c = cols - 2; c >= 0; --c) {
            power *= x[static_cast<std::size_t>(r)];
            lhs(r, c) = power;
        }
    }
    // Scale every column to unit length; an all-zero column stays as it is.
    Eigen::VectorXd& scale = work.scale;
    scale = lhs.colwise().norm().transpose();
    for (Eigen::Index c = 0; c < cols; ++c) {
        if (scale(c) == 0.0) scale(c) = 1.0;
        lhs.col(c) /= scale(c);
    }

    Eigen::VectorXd& rhs = work.rhs;
    rhs.resize(rows);
    for (Eigen::Index r = 0; r < rows; ++r) rhs(r) = y[static_cast<std::size_t>(r)];

    Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>& cod = work.cod;
    // Relative cut-off below which a direction counts as undetermined: the number of points
    // times the machine epsilon.
    cod.setThreshold(static_cast<double>(rows) * std::numeric_limits<double>::epsilon());
    cod.compute(lhs);
    work.solution = cod.solve(rhs);

    for (Eigen::Index c = 0; c < cols; ++c) coeffs[static_cast<std::size_t>(c)] = work.solution(c) / scale(c);
}

}  // namespace

std::vector<double> polyfit(std::span<const double> x, std::span<const double> y, int degree) {
    check_fit(x, y, degree);
    std::vector<double> coeffs(static_cast<std::size_t>(degree) + 1);
    fit(x, y, degree, coeffs);
    return coeffs;
}

void polyfit(std::span<const double> x, std::span<const double> y, int degree, std::span<double> coeffs) {
    check_fit(x, y, degree);
    if (coeffs.size() != static_cast<std::size_t>(degree) + 1)
        throw PolyfitError("polyfit: room for " + std::to_string(coeffs.size()) + " coefficients, " +
                           std::to_string(static_cast<std::size_t>(degree) + 1) + " needed");
    fit(x, y, degree, coeffs);
}

}  // namespace vt

namespace vt {

void polyfit_grid(StridedView y, int degree, std::span<double> coeffs) {
    if (degree != 1 && degree != 2)
        throw PolyfitError("polyfit_grid: degree must be 1 or 2, got " + std::to_string(degree));
    const std::size_t n = y.size();
    if (n < static_cast<std::size_t>(degree) + 1)
        throw PolyfitError("polyfit_grid: " + std::to_string(n) + " points do not determine a polynomial of degree " +
                           std::to_string(degree));
    if (coeffs.size() != static_cast<std::size_t>(degree) + 1)
        throw PolyfitError("polyfit_grid: room for " + std::to_string(coeffs.size()) + " coefficients, " +
                           std::to_string(degree + 1) + " needed");

    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(y[i])) throw PolyfitError("polyfit_grid: point " + std::to_string(i) + " is not finite");
        sum += y[i];
    }
    const double dn = static_cast<double>(n);
    const double ymean = sum / dn;
    // Orthogonal polynomials over 0 .. n-1: p1 = u, p2 = u^2 - k with u = i - m.
    const double m = (dn - 1.0) / 2.0;
    const double k = (dn * dn - 1.0) / 12.0;
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double u = static_cast<double>(i) - m;
        const double dy = y[i] - ymean;
        s1 += dy * u;
        s2 += dy * (u * u - k);
    }
    const double norm1 = dn * (dn * dn - 1.0) / 12.0;  // sum of u^2
    const double beta1 = s1 / norm1;
    if (degree == 1) {
        coeffs[0] = beta1;
        coeffs[1] = ymean - beta1 * m;
        return;
    }
    const double norm2 = dn * (dn * dn - 1.0) * (dn * dn - 4.0) / 180.0;  // sum of (u^2 - k)^2
    const double beta2 = s2 / norm2;
    coeffs[0] = beta2;
    coeffs[1] = beta1 - 2.0 * m * beta2;
    coeffs[2] = ymean - beta1 * m + beta2 * (m * m - k);
}

}  // namespace vt
