// Times two commands as whole processes, in turn (A B A B ...), and prints
// the median and the range of each and of their ratio, pair by pair.
//
// usage: jorvip-pair-timer [--rounds N] [--warmup N] [--name TEXT] [--items N UNIT] -- A... --vs B...
// --items: A handles N UNIT (such as lines) a run; its rate is printed too.
// A command may end in "<FILE" and ">FILE" words: its standard input and
// output (default: /dev/null for both; standard error always goes there).
// No shell is involved.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Starts A and B alternately as child processes, first for warm-up passes whose results are
// dropped, then for the measured rounds. main splits the arguments into two Commands, Time runs
// one and returns its wall time and peak memory, and Of reduces the samples to the figures
// printed. A and B of one round run back to back, so a slow drift of the machine touches both and
// largely cancels in their ratio. A command that cannot start or exits non-zero ends the whole
// program.
extern char** environ;

namespace {

struct Command {
    std::vector<std::string> Args;
    std::string In = "/dev/null";
    std::string Out = "/dev/null";
};

struct Run {
    double Seconds;
    double PeakMiB;
};

Run Time(const Command& c) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets these files as descriptors 0 to 2, so the timer's own streams stay untouched.
    // O_TRUNC empties the output file at each run, so it does not grow over the rounds.
    posix_spawn_file_actions_addopen(&actions, 0, c.In.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, c.Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : c.Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The clock runs from before the spawn until the child is reaped, so process start and exit
    // count too.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(2);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child alone; getrusage(RUSAGE_CHILDREN) would give the
    // largest peak of all children so far.
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        std::exit(1);
    }
    // Linux gives ru_maxrss in KiB: 2048 becomes 2.0 MiB.
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

struct Spread {
    double Median, Min, Max;
};

// Sorts its own copy. An even count averages the middle two: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
// The samples must not be empty, which main ensures by refusing fewer than one round.
Spread Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

std::string Line(const Command& c) {
    std::string line;
    for (const std::string& a : c.Args) line += (line.empty() ? "" : " ") + a;
    if (c.In != "/dev/null") line += " <" + c.In;
    if (c.Out != "/dev/null") line += " >" + c.Out;
    return line;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: jorvip-pair-timer [--rounds N] [--warmup N] [--name TEXT] [--items N UNIT] -- A... --vs B...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7, warmup = 1;
    std::string name = "A vs B";
    double items = 0;
    std::string unit;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (i + 1 >= argc) return Usage();
        if (std::strcmp(argv[i], "--items") == 0 && i + 2 < argc) {
            items = std::atof(argv[++i]);
            unit = argv[++i];
        } else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--warmup") == 0) warmup = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--name") == 0) name = argv[++i];
        else return Usage();
    }
    Command commands[2];
    int which = 0;
    // Steps over the "--". Without one, i is already argc, nothing is read, and the empty commands
    // lead to the usage text.
    for (++i; i < argc; ++i) {
        const std::string a = argv[i];
        // Only the first "--vs" separates; a later one is passed on to B as an argument.
        if (a == "--vs" && which == 0) which = 1;
        else if (a.size() > 1 && a[0] == '<') commands[which].In = a.substr(1);
        else if (a.size() > 1 && a[0] == '>') commands[which].Out = a.substr(1);
        else commands[which].Args.push_back(a);
    }
    if (rounds < 1 || commands[0].Args.empty() || commands[1].Args.empty()) return Usage();

    for (int w = 0; w < warmup; ++w) {
        Time(commands[0]);
        Time(commands[1]);
    }
    std::vector<double> a, b, ratio, peakA, peakB;
    for (int r = 0; r < rounds; ++r) {
        const Run ra = Time(commands[0]);
        const Run rb = Time(commands[1]);
        a.push_back(ra.Seconds * 1000);
        b.push_back(rb.Seconds * 1000);
        ratio.push_back(ra.Seconds / rb.Seconds);
        peakA.push_back(ra.PeakMiB);
        peakB.push_back(rb.PeakMiB);
    }
    const Spread sa = Of(a), sb = Of(b), sr = Of(ratio), pa = Of(peakA), pb = Of(peakB);
    std::printf("%s (%d rounds, alternating)\n", name.c_str(), rounds);
    std::printf("  A %8.1f ms (%.1f-%.1f), peak %.1f MiB: %s\n", sa.Median, sa.Min, sa.Max, pa.Max,
                Line(commands[0]).c_str());
    std::printf("  B %8.1f ms (%.1f-%.1f), peak %.1f MiB: %s\n", sb.Median, sb.Min, sb.Max, pb.Max,
                Line(commands[1]).c_str());
    std::printf("  A/B %.2f  (%.2f-%.2f)\n", sr.Median, sr.Min, sr.Max);
    // Times are in milliseconds: 1,000,000 items in 500 ms give 2.00 M/s. The slowest run gives
    // the lowest rate, so Max comes first.
    if (items > 0)
        std::printf("  A: %.2f M %s/s (%.2f-%.2f)\n", items / sa.Median / 1000, unit.c_str(), items / sa.Max / 1000,
                    items / sa.Min / 1000);
    return 0;
}
