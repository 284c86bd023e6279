// A stand-in for the media server in the supervisor's tests. It finds its instructions beside the
// show file it is given (--config <folder>/show.json): it appends its arguments, process id and
// NO_COLOR value to "<folder>/launches.txt", then runs "<folder>/script-<n>.txt" for the n-th
// launch (counted from 1), else "<folder>/script.txt". Script lines:
//   out <text>       print a line on standard output
//   err <text>       print a line on standard error
//   raw <text>       print text without a line end
//   ignore-term      ignore SIGTERM from now on
//   wait-for <name>  wait until "<folder>/<name>" exists
//   exit <code>      exit with that code
//   signal <n>       end by that signal
// With the script done and no exit, it waits until a signal ends it.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string config;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--config") config = argv[i + 1];
    if (config.empty()) return 64;
    const std::string folder = config.substr(0, config.rfind('/'));

    int launch = 1;
    {
        std::ifstream previous(folder + "/launches.txt");
        for (std::string line; std::getline(previous, line);)
            if (line == "---") ++launch;
    }
    {
        std::ofstream record(folder + "/launches.txt", std::ios::app);
        for (int i = 1; i < argc; ++i) record << "arg " << argv[i] << "\n";
        const char* noColor = std::getenv("NO_COLOR");
        record << "env NO_COLOR=" << (noColor ? noColor : "(unset)") << "\n";
        record << "pid " << getpid() << "\n---\n";
    }

    std::string scriptPath = folder + "/script-" + std::to_string(launch) + ".txt";
    if (!exists(scriptPath)) scriptPath = folder + "/script.txt";
    std::ifstream script(scriptPath);
    for (std::string line; std::getline(script, line);) {
        const auto space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "out") {
            std::cout << rest << std::endl;
        } else if (word == "err") {
            std::cerr << rest << std::endl;
        } else if (word == "raw") {
            std::cout << rest << std::flush;
        } else if (word == "ignore-term") {
            signal(SIGTERM, SIG_IGN);
        } else if (word == "wait-for") {
            while (!exists(folder + "/" + rest)) usleep(10000);
        } else if (word == "exit") {
            return std::atoi(rest.c_str());
        } else if (word == "signal") {
            signal(std::atoi(rest.c_str()), SIG_DFL);
            raise(std::atoi(rest.c_str()));
        }
    }
    for (;;) pause();
}
