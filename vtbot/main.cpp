// The bot program: registers the built-in strategies and runs the bot's main.
#include "vtbot/botmain.hpp"
#include "vtbot/strategies.hpp"

int main(int argc, char** argv) {
    vt::register_builtin_strategies();
    return vt::vtbot_program(argc, argv);
}
