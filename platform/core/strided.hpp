#pragma once
// vt::StridedView: a read-only view of `size()` doubles that lie `stride` elements apart, such as
// one column of a window of rows in a row-major array (the closes of a coin array). It copies
// nothing; the viewed memory must outlive it. Element access is unchecked: whoever makes the
// view checks its bounds once.
#include <cstddef>
#include <ranges>
#include <span>

namespace vt {

class StridedView {
public:
    constexpr StridedView() noexcept = default;
    constexpr StridedView(const double* first, std::size_t count, std::ptrdiff_t stride) noexcept
        : first_(first), count_(count), stride_(stride) {}
    // Contiguous values (a vector, an array, a span): stride 1.
    constexpr StridedView(std::span<const double> values) noexcept
        : first_(values.data()), count_(values.size()), stride_(1) {}
    template <std::ranges::contiguous_range R>
        requires std::same_as<std::ranges::range_value_t<R>, double>
    constexpr StridedView(const R& values) noexcept : StridedView(std::span<const double>(values)) {}

    constexpr std::size_t size() const noexcept { return count_; }
    constexpr bool empty() const noexcept { return count_ == 0; }
    constexpr std::ptrdiff_t stride() const noexcept { return stride_; }
    constexpr double operator[](std::size_t i) const noexcept {
        return first_[static_cast<std::ptrdiff_t>(i) * stride_];
    }
    constexpr double back() const noexcept { return (*this)[count_ - 1]; }

private:
    const double* first_ = nullptr;
    std::size_t count_ = 0;
    std::ptrdiff_t stride_ = 1;
};

}  // namespace vt
