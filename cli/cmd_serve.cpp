// jorvip-cli serve: the lookup service over HTTP, until SIGTERM or Ctrl-C;
// SIGHUP reads the database file again at once.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/options.h"
#include "service/scheduled_update.h"
#include "service/service.h"
#include "update/updater.h"

namespace jorvip::cli {
namespace {

// Runs the lookup service in the foreground: the options become ServiceOptions, the database is
// loaded, a Service is built and started, and the calling thread then sits in a signal loop until
// told to stop. ServeCommand holds what the command line filled in, and its Run does the work from
// start to shutdown. The service and the optional scheduled update both write through Log to
// standard error. Order matters at both ends: signals are blocked before the service is built, and
// the update is destroyed before the service it refers to.
void Log(std::string_view line) {
    // The line is put together first and written with one fwrite, so that lines logged by
    // different threads do not mix.
    std::string text = "jorvip-cli serve: ";
    text.append(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Seconds as milliseconds, at least one.
std::chrono::milliseconds Milliseconds(double seconds) {
    // Adding 0.5 before the cut rounds to the nearest millisecond: 2.5 gives 2500, while 0.0001
    // comes to 0.6, is cut to 0 and raised to 1.
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(seconds * 1000 + 0.5)));
}

bool ReadPort(const std::string& text, std::size_t& port) {
    // strtoul would take a sign or leading blanks, so anything but digits is refused first. Five
    // digits cannot overflow; 70000 passes here and falls at the range test below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::strtoul(text.c_str(), nullptr, 10);
    return port <= 65535;
}

// "ADDR:PORT" or "[ADDR]:PORT".
bool ReadListen(const std::string& text, service::ServiceOptions& options) {
    // The last colon parts address from port, since an IPv6 address has colons of its own:
    // "[::1]:80" splits into "[::1]" and "80".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string address = text.substr(0, colon);
    if (address.front() == '[') {
        if (address.size() < 3 || address.back() != ']') return false;
        // The brackets are dropped, so options.Address holds the bare "::1"; Run puts them back
        // for its log line.
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
        // An IPv6 address without brackets is refused as ambiguous: "::1:80" could be an address
        // alone or an address and a port.
        return false;
    }
    std::size_t port = 0;
    if (!ReadPort(text.substr(colon + 1), port)) return false;
    // Both fields are set only once the whole text has been accepted, so a refused text leaves
    // options as they were.
    options.Address = address;
    options.Port = static_cast<std::uint16_t>(port);
    return true;
}

// Options that were not given stay empty, which lets Run tell "not given" from a value and keep
// the service's own defaults.
class ServeCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddOption(app, "--listen", "ADDR:PORT", listen_,
                  "address and port to listen on (default 127.0.0.1:8470; [ADDR]:PORT for IPv6)")
            ->check(CLI::Validator(
                [](std::string& text) {
                    // The text is parsed into a throwaway object just to judge it; Run parses it
                    // again into the real options. An empty string tells CLI11 that the value is
                    // good.
                    service::ServiceOptions probe;
                    return ReadListen(text, probe) ? std::string() : "needs ADDR:PORT, such as 127.0.0.1:8470";
                },
                std::string()));
        AddOption(app, "--threads", "N", threads_, "threads that serve connections (default: one per processor)")
            ->check(checks::Count(1, 64, "needs a number from 1 to 64"));
        AddFlag(app, "--resolve", resolve_,
                "resolve host names in queries (default: answered as invalid, so that clients "
                "cannot make the service ask name servers)");
        // checks::Seconds serves here as a bound on a plain number. The value stays in hours until
        // Run multiplies it by 3600.
        AddOption(app, "--update-every", "HOURS", updateEvery_, "run the online update now and every HOURS hours")
            ->check(checks::Seconds(8760, "needs a number of hours"));
        AddOption(app, "--update-site", "URL", updateSite_,
                  "fetch the update files under URL instead of the built-in site")
            ->check(checks::WebAddress("needs an http or https address"));
        AddOption(app, "--max-connections", "N", maxConnections_, "open connections at most (default 512)")
            ->check(checks::Count(1, 1000000, "needs a number from 1 to 1000000"));
        AddOption(app, "--max-body", "BYTES", maxBody_, "size of a POST body at most (default 1048576)")
            ->check(checks::Count(0, std::size_t{1} << 30, "needs a number of bytes up to 1073741824"));
        AddOption(app, "--request-timeout", "SECONDS", requestTimeout_,
                  "time for a whole request to arrive (default 10)")
            ->check(checks::Seconds(3600, "needs a number of seconds up to 3600"));
        AddOption(app, "--idle-timeout", "SECONDS", idleTimeout_,
                  "time a kept-alive connection may wait for its next request (default 60)")
            ->check(checks::Seconds(3600, "needs a number of seconds up to 3600"));
        AddArguments(app, none_, 0);
    }
    CommandHelp Help() const override {
        return {"serve [OPTIONS]",
                "Answers lookups over HTTP/1.1 in JSON (GET /v1/lookup/QUERY, GET\n"
                "/v1/lookup?q=A&q=B, POST /v1/lookup with one query per line, POST /v1/annotate\n"
                "with the lines of a log, GET /v1/info, GET /healthz, GET /v1/search?q=TEXT,\n"
                "GET /v1/range?from=A&to=B; limit and offset page the last two), shows a page\n"
                "for the browser at / and its own counts for Prometheus at /metrics. The\n"
                "database file is read again when it is replaced, and at once on SIGHUP;\n"
                "SIGTERM or Ctrl-C stop it after the requests in flight.",
                "jorvip-cli serve\n"
                "jorvip-cli --db /var/lib/jorvip/Ovelt.DAT serve --listen 0.0.0.0:8470\n"
                "curl http://127.0.0.1:8470/v1/lookup/8.8.8.8\n"
                "curl --data-binary @access.log http://127.0.0.1:8470/v1/annotate"};
    }
    // Its answers are JSON in UTF-8 alone.
    bool TakesGbk() const override { return false; }
    int Run(Context& context) override;

private:
    std::optional<std::string> listen_, updateSite_;
    std::optional<std::size_t> threads_, maxConnections_, maxBody_;
    std::optional<double> updateEvery_, requestTimeout_, idleTimeout_;
    bool resolve_ = false;
    // Gives AddArguments something to bind to; Run does not read it.
    std::vector<std::string> none_;
};

// Returns a usage error for options that do not fit together, kExitError when the database cannot
// be loaded or the address cannot be bound, and kExitOk after a stop by signal.
int ServeCommand::Run(Context& context) {
    service::ServiceOptions options;
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 thread; a
    // machine with 128 processors gets 64, the same ceiling that --threads has.
    options.Threads = std::max(1u, std::min(64u, std::thread::hardware_concurrency()));
    options.Log = Log;
    options.Resolve = resolve_;
    std::chrono::milliseconds updateEvery{0};
    std::string updateSite;
    service::ServiceLimits& limits = options.Limits;
    // The result can be ignored because the option's check has already accepted this text with the
    // same function.
    if (listen_) ReadListen(*listen_, options);
    if (threads_) options.Threads = static_cast<unsigned>(*threads_);
    if (maxConnections_) limits.MaxConnections = *maxConnections_;
    if (maxBody_) limits.MaxBodyBytes = *maxBody_;
    if (requestTimeout_) limits.RequestTimeout = Milliseconds(*requestTimeout_);
    if (idleTimeout_) limits.IdleTimeout = Milliseconds(*idleTimeout_);
    // Half an hour, 0.5, becomes 1800 seconds and then 1800000 milliseconds. A given option comes
    // to at least 1, so zero below means that no updates were asked for.
    if (updateEvery_) updateEvery = Milliseconds(*updateEvery_ * 3600);
    if (updateSite_) {
        if (!updateEvery_) return UsageError("--update-site names where --update-every fetches from: give both");
        updateSite = *updateSite_;
    }
    // Opening through the context settles which file is meant; DatabasePath then names it for the
    // load below.
    if (!context.OpenDatabase()) return kExitError;
    // The service reads the file itself: the copy found here is not kept.
    context.Window().Database.reset();
    LoadFailure failure;
    std::shared_ptr<const LoadedDatabase> database = LoadedDatabase::Open(context.DatabasePath(), failure);
    if (!database) {
        Report("serve: " + failure.Message);
        return kExitError;
    }

    // Signals are taken by this thread alone: every thread started from here on
    // inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigset_t previous;
    // sigwait needs these signals blocked, or they would take their usual action instead of
    // waiting to be collected. The old mask is kept for every way out from here.
    pthread_sigmask(SIG_BLOCK, &signals, &previous);

    std::unique_ptr<service::Service> service;
    try {
        service = std::make_unique<service::Service>(database, options);
    } catch (const std::system_error& e) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        Report("serve: cannot listen on " + options.Address + " port " + std::to_string(options.Port) + ": " +
               e.code().message());
        return kExitError;
    }
    // Drops this function's own reference; otherwise the first database would stay in memory until
    // exit, even after a reload had replaced it.
    database.reset();
    service->Start();
    {
        // The block ends the snapshot's life before the signal loop, for the same reason.
        std::shared_ptr<const LoadedDatabase> db = service->Database().Snapshot();
        const bool v6 = options.Address.find(':') != std::string::npos;
        Log("listening on " + (v6 ? "[" + options.Address + "]" : options.Address) + ":" +
            std::to_string(service->Port()) + ", serving " + db->Path() + " (" + std::to_string(db->Records()) +
            " records)");
    }
    std::unique_ptr<service::ScheduledUpdate> update;
    if (updateEvery.count() > 0) {
        UpdateOptions site;
        if (!updateSite.empty()) SiteAddresses(updateSite, site);
        // The callbacks hold the service by reference and ask for its database when they are
        // called, so they follow reloads. The service must therefore outlive the update object.
        service::Service& served = *service;
        update = std::make_unique<service::ScheduledUpdate>(
            updateEvery, site, [&served] { return served.Database().Snapshot()->Table().Image(); },
            [&served] { served.ReloadNow(); }, Log);
    }

    for (;;) {
        int signal = 0;
        // A failed wait leaves no signal to act on, so the loop simply waits again.
        if (sigwait(&signals, &signal) != 0) continue;
        if (signal == SIGHUP) {
            service->ReloadNow();
            continue;
        }
        Log(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
            "): finishing the requests in flight");
        break;
    }
    // Stop comes first, then the update goes while the service its callbacks use still exists, and
    // only then does Wait let the service finish. The signals stay blocked throughout, so another
    // Ctrl-C cannot cut the shutdown short.
    service->Stop();
    update.reset();
    service->Wait();
    service.reset();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    Log("stopped");
    return kExitOk;
}

}  // namespace

std::unique_ptr<Command> MakeServeCommand() { return std::make_unique<ServeCommand>(); }

}  // namespace jorvip::cli
