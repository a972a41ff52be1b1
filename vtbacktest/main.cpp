// The backtest program: registers the built-in strategies and runs the program's main.
#include "vtbacktest/driver.hpp"
#include "vtbacktest/strategies.hpp"

int main(int argc, char** argv) {
    vt::register_builtin_backtest_strategies();
    return vt::vtbacktest_program(argc, argv);
}
