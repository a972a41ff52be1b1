#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "platform/text/console.hpp"

namespace vt {
namespace {

// Standard output of this thread, collected for the life of the object.
class CoutCapture {
public:
    CoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

TEST(Console, ABindingHoldsForItsThreadAndNestsBackOut) {
    CoutCapture out;
    std::ostringstream outer, inner, other;
    {
        ConsoleRedirect to_outer(outer);
        console_line("one");
        {
            ConsoleRedirect to_inner(inner);
            console_line("two");
            // Another thread keeps its own console: its own binding, or standard output.
            std::thread([&] {
                ConsoleRedirect to_other(other);
                console_line("three");
            }).join();
            std::thread([] { console_line("four"); }).join();
        }
        console() << "five\n";
    }
    console_line("six");
    EXPECT_EQ(outer.str(), "one\nfive\n");
    EXPECT_EQ(inner.str(), "two\n");
    EXPECT_EQ(other.str(), "three\n");
    EXPECT_EQ(out.text(), "four\nsix\n");
}

}  // namespace
}  // namespace vt
