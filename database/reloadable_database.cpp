#include "database/reloadable_database.h"

#include <sched.h>
#include <time.h>

#include <stdexcept>

namespace jorvip {

ReloadableDatabase::ReloadableDatabase(std::shared_ptr<const LoadedDatabase> first) : owner_(std::move(first)) {
    if (!owner_) throw std::invalid_argument("ReloadableDatabase needs a database");
    current_.store(owner_.get(), std::memory_order_seq_cst);
}

ReloadableDatabase::~ReloadableDatabase() = default;

unsigned ReloadableDatabase::NextThreadSlot() noexcept {
    static std::atomic<unsigned> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) % kSlots + 1;
}

std::shared_ptr<const LoadedDatabase> ReloadableDatabase::Snapshot() const {
    const Reader reader = Read();
    // The database is owned while a reader holds it, so this never fails.
    return reader->shared_from_this();
}

void ReloadableDatabase::WaitForReaders(unsigned parity) const {
    for (Slot& slot : slots_[parity]) {
        for (unsigned spins = 0; slot.Readers.load(std::memory_order_seq_cst) != 0; ++spins) {
            if (spins < 64) {
                sched_yield();
            } else {
                // A reader that lost its processor: let it run.
                const timespec pause{0, 50 * 1000};
                nanosleep(&pause, nullptr);
            }
        }
    }
}

std::shared_ptr<const LoadedDatabase> ReloadableDatabase::ReplaceLocked(std::shared_ptr<const LoadedDatabase> next) {
    if (!next) throw std::invalid_argument("ReloadableDatabase needs a database");
    current_.store(next.get(), std::memory_order_seq_cst);
    std::shared_ptr<const LoadedDatabase> old = std::move(owner_);
    owner_ = std::move(next);
    // Every reader that can hold the old database marked itself before the
    // store above, in either half. New readers go to the other half while
    // one half drains, so neither wait can be starved by a steady stream.
    const unsigned parity = epoch_.load(std::memory_order_seq_cst) & 1;
    epoch_.store(parity ^ 1, std::memory_order_seq_cst);
    WaitForReaders(parity);
    epoch_.store(parity, std::memory_order_seq_cst);
    WaitForReaders(parity ^ 1);
    return old;
}

std::shared_ptr<const LoadedDatabase> ReloadableDatabase::Replace(std::shared_ptr<const LoadedDatabase> next) {
    std::lock_guard<std::mutex> lock(writer_);
    return ReplaceLocked(std::move(next));
}

bool ReloadableDatabase::Reload(const std::string& path, LoadFailure& failure) {
    const std::string source = path.empty() ? Snapshot()->Path() : path;
    if (source.empty()) {
        failure = {LoadProblem::NoFile, 0, "database in memory: no file to reload"};
        return false;
    }
    std::shared_ptr<const LoadedDatabase> next = LoadedDatabase::Open(source, failure);
    if (!next) return false;
    Replace(std::move(next));  // the old one is released here
    return true;
}

bool ReloadableDatabase::ReloadIfChanged(bool& reloaded, LoadFailure& failure) {
    reloaded = false;
    failure = {};
    const std::shared_ptr<const LoadedDatabase> now = Snapshot();
    if (now->Path().empty()) return true;
    const std::optional<FileIdentity> identity = IdentifyFile(now->Path());
    if (identity && identity == now->Identity()) return true;
    // Two callers that both see the change would load it twice; the one that
    // finds the handle already switched stops.
    std::shared_ptr<const LoadedDatabase> next = LoadedDatabase::Open(now->Path(), failure);
    if (!next) return false;
    {
        std::lock_guard<std::mutex> lock(writer_);
        if (owner_ != now) return true;
        ReplaceLocked(std::move(next));
    }
    reloaded = true;
    return true;
}

}  // namespace jorvip
