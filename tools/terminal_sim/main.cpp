// A stand-in Velmora terminal on 127.0.0.1, for trying the tool without hardware.
//
//   terminal_sim [--port N] [--fault REQUEST=MODE]...
//
// REQUEST is getUIConfig, getUIResource, getUIResource:<resource>, setUIConfig or setUIResource;
// MODE is a status (204, 404, 500, ...), not-json, no-data, delay:<milliseconds>, drop, close,
// charset:<name> (answer in that character set, e.g. charset:Shift_JIS) or trickle:<bytes a second>[:<length>].
#include "terminal_sim/terminal_sim.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Set by the signal handlers and polled by main. A handler may do very little, and writing a
// volatile sig_atomic_t is among the things allowed.
volatile std::sig_atomic_t g_stop = 0;

// Returns the exit code, so that main can print the help and leave in one statement.
int usage()
{
    std::cerr << "usage: terminal_sim [--port N] [--fault REQUEST=MODE]...\n"
                 "  REQUEST: getUIConfig, getUIResource, getUIResource:<resource>, setUIConfig, setUIResource\n"
                 "  MODE:    a status such as 204, 404 or 500; not-json; no-data; delay:<ms>; drop; close;\n"
                 "           charset:<name>; trickle:<bytes a second>[:<length>]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    terminal_sim::TerminalSim sim;
    int port = 0;
    // An option given last without its value matches neither branch and ends in the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            try {
                // std::stoi throws both for text without digits and for a number too large for
                // int.
                port = std::stoi(argv[++i]);
            } catch (const std::exception &) {
                return usage();
            }
        } else if (arg == "--fault" && i + 1 < argc) {
            const std::string rule = argv[++i];
            // Splits at the first "=". For example, getUIResource:MaskAlarm=404 gives the key
            // getUIResource:MaskAlarm and the mode 404. A repeated key replaces the earlier fault.
            const auto eq = rule.find('=');
            const auto fault = eq == std::string::npos ? std::nullopt : terminal_sim::Fault::parse(rule.substr(eq + 1));
            if (!fault)
                return usage();
            sim.set_fault(rule.substr(0, eq), *fault);
        } else {
            return usage();
        }
    }

    // Set before the start so that the first request is shown too. It runs on connection threads,
    // and long bodies such as images are reported by size only.
    sim.set_request_observer([](const terminal_sim::Request &request) {
        std::cout << request.method << ' ' << request.path << ' ' << request.body.size() << " bytes";
        if (request.body.size() <= 120)
            std::cout << ' ' << request.body;
        std::cout << std::endl;
    });
    try {
        // Port 0 lets the system pick a free one; the address printed below shows which.
        sim.start(port);
    } catch (const std::exception &error) {
        std::cerr << "terminal_sim: " << error.what() << '\n';
        return 1;
    }
    std::cout << "terminal_sim listening on " << sim.address() << std::endl;

    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Returns after the open connections have ended.
    sim.stop();
    return 0;
}
