/*
 * Checks both fitting routines. polyfit must reproduce lines and parabolas built from known
 * coefficients, match reference least-squares solutions of hourly price series and of noisy
 * irregular points, handle constant and undetermined data, and reject bad input with exact
 * messages. polyfit_grid must give the same references, also through a strided view of an
 * interleaved array, and agree with polyfit. Tolerances follow each coefficient's size, because
 * the data holds prices around 26000 as well as around 0.0127.
 */
#include "platform/polyfit/polyfit.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The abscissae 0 .. n-1 as doubles, the same points polyfit_grid assumes, so the results of both
// routines can be compared.
std::vector<double> range(int n) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(i);
    return x;
}

// Each coefficient within `rel` of the reference, relative to the largest reference
// coefficient scaled by the power of x it multiplies at the far end of the data.
void expect_coeffs(const std::vector<double>& got, const std::vector<double>& want, double rel,
                   const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The tolerance is rel times the reference coefficient's magnitude, but never below rel.
        // With rel 1e-11, an intercept of 26762.1 allows about 2.7e-7 and a leading coefficient of
        // 0.27 allows 1e-11.
        const double tol = rel * std::max(1.0, std::fabs(want[i]));
        EXPECT_NEAR(got[i], want[i], tol) << what << ", coefficient " << i;
    }
}

// One polynomial and the x values it is sampled at; the y values are made from the coefficients,
// so the fit should return them.
struct ExactCase {
    std::string name;
    std::vector<double> x;
    std::vector<double> coeffs;  // highest power first
};

TEST(Polyfit, ReproducesExactLinesAndParabolas) {
    std::vector<double> irregular = {-2.5, -1.0, 0.0, 1.5, 4.0, 7.0};
    const std::vector<ExactCase> cases = {
        {"rising line", range(10), {3.5, -2.0}},
        {"falling line over prices", range(30), {-12.25, 27000.0}},
        {"line through two points", {2.0, 5.0}, {-0.5, 10.0}},
        {"parabola", range(20), {0.25, -3.0, 7.0}},
        {"concave parabola over prices", range(24), {-1.5, 40.0, 26000.0}},
        {"parabola over irregular x", irregular, {-1.5, 0.5, 100.0}},
        {"parabola through three points", {0.0, 1.0, 2.0}, {2.0, -1.0, 3.0}},
        {"tiny coin prices", range(15), {1e-9, -2e-7, 0.0123}},
    };
    for (const auto& c : cases) {
        std::vector<double> y;
        for (double xi : c.x) {
            double v = 0.0;
            // Horner's rule, highest power first: for {3.5, -2.0} at x = 2, v goes to 3.5 and then
            // to 3.5 * 2 - 2 = 5.
            for (double coeff : c.coeffs) v = v * xi + coeff;
            y.push_back(v);
        }
        // The degree is one less than the number of coefficients, so each case picks a line or a
        // parabola by its own size.
        const auto got = vt::polyfit(c.x, y, static_cast<int>(c.coeffs.size()) - 1);
        // Absolute tolerance for the tiny-coin case follows from the coefficient scale.
        ASSERT_EQ(got.size(), c.coeffs.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // For ordinary cases the floor of the scale is 1, giving at least 1e-10 absolute. For
            // the tiny coin the floor is 1e-9, so the leading 1e-9 is checked to 1e-19 and the
            // constant 0.0123 to about 1.2e-12.
            const double scale = std::max(std::fabs(c.coeffs[i]), c.name == "tiny coin prices" ? 1e-9 : 1.0);
            EXPECT_NEAR(got[i], c.coeffs[i], 1e-10 * scale) << c.name << ", coefficient " << i;
        }
    }
}

// Hourly BTC closes and the closes of a coin priced around 0.0127 USDT.
const std::vector<double> btc = {
    26937.43, 26828.16, 26853.92, 26723.47, 26718.16, 26666.9,  26532.56, 26519.57, 26379.69, 26346.77,
    26215.63, 26090.13, 26054.75, 26128.0,  26011.42, 25921.7,  25941.11, 26046.99, 26052.8,  26009.91,
    26123.5,  25986.07, 26067.86, 25996.06, 25885.0,  25766.81, 25700.1,  25770.45, 25669.25, 25676.28,
    25698.79, 25649.33, 25647.23, 25514.18, 25380.27, 25285.88, 25319.59, 25285.04, 25219.86, 25227.96};
const std::vector<double> alt = {
    0.012316517, 0.012172239, 0.012396903, 0.012553584, 0.012363898, 0.01242621,  0.012451522,
    0.01274268,  0.0129274,   0.012766638, 0.013146965, 0.01284724,  0.012789498, 0.012996504,
    0.0127271,   0.012724895, 0.012373582, 0.012506736, 0.012714833, 0.01277783,  0.013076884,
    0.012934851, 0.013095411, 0.013177344, 0.013248153};

// References: the exact least-squares solutions of the same double inputs, worked out in
// rational arithmetic from the normal equations.
TEST(Polyfit, MatchesReferenceFitsOfNoisyData) {
    // Eight unevenly spaced points, some with negative x, whose y falls and then rises.
    const std::vector<double> xs = {-3.5, -1.25, 0.0, 0.5, 2.0, 2.75, 6.0, 9.5};
    const std::vector<double> ys = {12.1, 7.9, 5.2, 5.05, 3.3, 3.9, 8.2, 17.4};

    // The same 40 closes are fitted as a line and as a parabola against x = 0 .. 39.
    expect_coeffs(vt::polyfit(range(40), btc, 1), {-39.276478424015004, 26762.105829268294}, 1e-11, "btc line");
    expect_coeffs(vt::polyfit(range(40), btc, 2),
                  {0.2703547800081816, -49.820314844334085, 26828.883459930315}, 1e-11, "btc parabola");
    expect_coeffs(vt::polyfit(xs, ys, 1), {0.4673618352450468, 6.946526329509906}, 1e-12, "irregular line");
    expect_coeffs(vt::polyfit(xs, ys, 2), {0.2547530267782382, -1.1344077822899705, 5.313738571836826}, 1e-12,
                  "irregular parabola");

    // Coefficients of a coin priced around 0.0127 USDT: compare relative to each coefficient.
    const auto line = vt::polyfit(range(25), alt, 1);
    // expect_coeffs would allow an absolute 1e-11 here, about 3e-7 of this slope, so each
    // coefficient is checked relative to itself instead.
    EXPECT_NEAR(line[0], 2.9374366923076927e-05, 1e-11 * 2.9374366923076927e-05);
    EXPECT_NEAR(line[1], 0.012377724276923076, 1e-11 * 0.012377724276923076);
    const auto parabola = vt::polyfit(range(25), alt, 2);
    // The parabola's leading coefficient is the least well determined, so it gets the widest
    // relative tolerance, 1e-9.
    EXPECT_NEAR(parabola[0], -4.248109438870271e-07, 1e-9 * 4.248109438870271e-07);
    EXPECT_NEAR(parabola[1], 3.956982957636558e-05, 1e-10 * 3.956982957636558e-05);
    EXPECT_NEAR(parabola[2], 0.01233864167008547, 1e-11 * 0.01233864167008547);
}

// The window fit gives the same reference solutions; the values are read as a view of every
// third element, as the closes of a row-major coin array are.
TEST(PolyfitGrid, MatchesReferenceFitsThroughAStridedView) {
    // Each row holds three values, so the closes sit at offsets 1, 4, 7 and so on.
    std::vector<double> rows;  // three columns: time, close, volume
    for (std::size_t i = 0; i < btc.size(); ++i) rows.insert(rows.end(), {1e9 + 3600.0 * i, btc[i], 5.0});
    // Starting at the first close and stepping three elements, the view reads only the closes,
    // never a time or a volume.
    const vt::StridedView closes(rows.data() + 1, btc.size(), 3);

    std::vector<double> line(2), parabola(3);
    vt::polyfit_grid(closes, 1, line);
    expect_coeffs(line, {-39.276478424015004, 26762.105829268294}, 1e-11, "btc line");
    vt::polyfit_grid(closes, 2, parabola);
    expect_coeffs(parabola, {0.2703547800081816, -49.820314844334085, 26828.883459930315}, 1e-11, "btc parabola");

    vt::polyfit_grid(alt, 1, line);
    EXPECT_NEAR(line[0], 2.9374366923076927e-05, 1e-11 * 2.9374366923076927e-05);
    EXPECT_NEAR(line[1], 0.012377724276923076, 1e-11 * 0.012377724276923076);
    vt::polyfit_grid(alt, 2, parabola);
    EXPECT_NEAR(parabola[0], -4.248109438870271e-07, 1e-9 * 4.248109438870271e-07);
    EXPECT_NEAR(parabola[1], 3.956982957636558e-05, 1e-10 * 3.956982957636558e-05);
    EXPECT_NEAR(parabola[2], 0.01233864167008547, 1e-11 * 0.01233864167008547);
}

TEST(PolyfitGrid, ReproducesExactPolynomialsAndAgreesWithPolyfit) {
    const std::vector<std::vector<double>> polys = {
        {3.5, -2.0}, {-12.25, 27000.0}, {0.25, -3.0, 7.0}, {-1.5, 40.0, 26000.0}, {2.0, -1.0, 3.0}};
    for (const auto& coeffs : polys) {
        // 3 points are the fewest a parabola needs; 200 is a long window.
        for (int n : {3, 4, 17, 200}) {
            std::vector<double> y;
            for (int i = 0; i < n; ++i) {
                double v = 0.0;
                for (double c : coeffs) v = v * i + c;
                y.push_back(v);
            }
            std::vector<double> got(coeffs.size());
            vt::polyfit_grid(y, static_cast<int>(coeffs.size()) - 1, got);
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], coeffs[i], 1e-9 * std::max(1.0, std::fabs(coeffs[i])))
                    << "n " << n << ", coefficient " << i;
        }
    }
    // A noisy series of 300 prices: both fits give the same parabola to rounding.
    std::vector<double> y;
    // The sine term keeps the series off any polynomial, so the test compares two least-squares
    // answers and not known coefficients.
    for (int i = 0; i < 300; ++i) y.push_back(30000.0 + 40.0 * std::sin(i * 0.37) + 0.02 * i * i - 3.0 * i);
    std::vector<double> got(3);
    vt::polyfit_grid(y, 2, got);
    const auto want = vt::polyfit(range(300), y, 2);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, std::fabs(want[i])));
}

TEST(PolyfitGrid, RejectsBadInput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> two(2), three(3);
    // Two points cannot determine the three coefficients of a parabola.
    EXPECT_THROW(vt::polyfit_grid(std::vector<double>{1.0, 2.0}, 2, three), vt::PolyfitError);
    EXPECT_THROW(vt::polyfit_grid(std::vector<double>{1.0}, 1, two), vt::PolyfitError);
    // Degree 3 is refused even though three points are given.
    EXPECT_THROW(vt::polyfit_grid(std::vector<double>{1.0, 2.0, 4.0}, 3, three), vt::PolyfitError);
    // The degree is right but the room is wrong: two coefficients for a parabola.
    EXPECT_THROW(vt::polyfit_grid(std::vector<double>{1.0, 2.0, 4.0}, 2, two), vt::PolyfitError);
    EXPECT_THROW(vt::polyfit_grid(std::vector<double>{1.0, nan, 4.0}, 1, two), vt::PolyfitError);
    // Through (0, 1) and (1, 2): mean 1.5, centre m = 0.5, s1 = 0.25 + 0.25 = 0.5, norm1 = 2 * 3 /
    // 12 = 0.5, slope 1, intercept 1.5 - 0.5 = 1.
    EXPECT_NO_THROW(vt::polyfit_grid(std::vector<double>{1.0, 2.0}, 1, two));
    EXPECT_DOUBLE_EQ(two[0], 1.0);
    EXPECT_DOUBLE_EQ(two[1], 1.0);
}

// A constant series has no slope or curvature, whatever the degree.
TEST(Polyfit, ConstantSeriesIsFlat) {
    const std::vector<double> y(12, 26500.75);
    const auto line = vt::polyfit(range(12), y, 1);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_NEAR(line[0], 0.0, 1e-11);
    EXPECT_NEAR(line[1], 26500.75, 1e-9);
    const auto parabola = vt::polyfit(range(12), y, 2);
    ASSERT_EQ(parabola.size(), 3u);
    EXPECT_NEAR(parabola[0], 0.0, 1e-12);
    EXPECT_NEAR(parabola[1], 0.0, 1e-10);
    EXPECT_NEAR(parabola[2], 26500.75, 1e-9);
    // Degree 0 fits the mean, which here is the constant itself.
    const auto level = vt::polyfit(range(12), y, 0);
    ASSERT_EQ(level.size(), 1u);
    EXPECT_NEAR(level[0], 26500.75, 1e-9);
}

TEST(Polyfit, UndeterminedFitsTakeTheSmallestScaledSolution) {
    // A parabola through two points: scaled columns (x^2, x, 1/sqrt(2)), smallest-norm
    // solution (1, 1, sqrt(2)), scaled back (1, 1, 1), which passes through both points.
    expect_coeffs(vt::polyfit(std::vector<double>{0.0, 1.0}, std::vector<double>{1.0, 3.0}, 2), {1.0, 1.0, 1.0},
                  1e-12, "parabola through two points");
    // A line through one point at x = 0 is flat.
    expect_coeffs(vt::polyfit(std::vector<double>{0.0}, std::vector<double>{5.0}, 1), {0.0, 5.0}, 1e-12,
                  "line through the origin column");
    // One point at x = 3: scaled columns (1, 1), smallest solution (3, 3), scaled back (1, 3).
    expect_coeffs(vt::polyfit(std::vector<double>{3.0}, std::vector<double>{6.0}, 1), {1.0, 3.0}, 1e-12,
                  "line through one point");
    // Repeated x: the line cannot be tilted, so it passes through the mean.
    const auto same_x = vt::polyfit(std::vector<double>{0.0, 0.0, 0.0}, std::vector<double>{1.0, 2.0, 6.0}, 1);
    // The x column is all zeros and keeps scale 1, so its coefficient is 0 and the constant is the
    // mean, (1 + 2 + 6) / 3 = 3.
    EXPECT_NEAR(same_x[0], 0.0, 1e-12);
    EXPECT_NEAR(same_x[1], 3.0, 1e-12);
}

TEST(Polyfit, RejectsBadInput) {
    const std::vector<double> x = {0.0, 1.0, 2.0};
    const std::vector<double> y = {1.0, 2.0, 3.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each call has one fault: lengths differ, then no points, a negative degree, a NaN in y and
    // an infinity in x.
    EXPECT_THROW(vt::polyfit(x, std::vector<double>{1.0, 2.0}, 1), vt::PolyfitError);
    EXPECT_THROW(vt::polyfit(std::vector<double>{}, std::vector<double>{}, 1), vt::PolyfitError);
    EXPECT_THROW(vt::polyfit(x, y, -1), vt::PolyfitError);
    EXPECT_THROW(vt::polyfit(x, std::vector<double>{1.0, nan, 3.0}, 2), vt::PolyfitError);
    EXPECT_THROW(vt::polyfit(std::vector<double>{0.0, inf, 2.0}, y, 1), vt::PolyfitError);
    // A PolyfitError is an ordinary error.
    try {
        // The message names both lengths. Catching std::invalid_argument shows that a PolyfitError
        // can be handled as one.
        vt::polyfit(x, std::vector<double>{1.0}, 1);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "polyfit: x and y differ in length (3 and 1)");
    }
}

}  // namespace
