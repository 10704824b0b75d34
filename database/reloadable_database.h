// A handle on the current database that can be switched to a new file while
// any number of threads look addresses up through it.
//
// Lookups take no lock: Read() marks the calling thread as a reader in a
// counter of its own (one cache line per thread, up to kSlots threads) and
// loads the current database; the Reader it returns unmarks it. Replace()
// publishes the new database and then waits until every reader that may
// still see the old one has ended, so that when it returns nothing reads
// the old database through this handle any more; the old one is freed there
// unless a Snapshot() still holds it. Readers are meant to be short (one
// lookup, one batch): a Reader held for long delays the next reload by as
// much. Longer work (a listing, a paged search) takes a Snapshot() instead,
// which keeps its database alive by reference count and does not delay
// reloads.
//
// A thread must not call Replace() or Reload() while it holds a Reader of the
// same handle: it would wait for itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "database/loaded_database.h"

namespace jorvip {

class ReloadableDatabase {
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> Readers{0};
    };

public:
    static constexpr unsigned kSlots = 32;

    // `first` must not be null.
    explicit ReloadableDatabase(std::shared_ptr<const LoadedDatabase> first);
    // No Reader of the handle may be alive.
    ~ReloadableDatabase();
    ReloadableDatabase(const ReloadableDatabase&) = delete;
    ReloadableDatabase& operator=(const ReloadableDatabase&) = delete;

    class Reader {
    public:
        Reader(Reader&& other) noexcept : database_(other.database_), slot_(other.slot_) { other.slot_ = nullptr; }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        Reader& operator=(Reader&&) = delete;
        ~Reader() {
            if (slot_) slot_->Readers.fetch_sub(1, std::memory_order_seq_cst);
        }
        const LoadedDatabase& operator*() const { return *database_; }
        const LoadedDatabase* operator->() const { return database_; }

    private:
        friend class ReloadableDatabase;
        Reader(const LoadedDatabase* database, Slot* slot) : database_(database), slot_(slot) {}
        const LoadedDatabase* database_;
        Slot* slot_;
    };

    // The current database, for a short read.
    Reader Read() const noexcept {
        Slot& slot = slots_[epoch_.load(std::memory_order_seq_cst) & 1][ThreadSlot()];
        slot.Readers.fetch_add(1, std::memory_order_seq_cst);
        // Loaded after the mark: a Replace that published a newer database
        // before this load waits for the mark to go.
        return Reader(current_.load(std::memory_order_seq_cst), &slot);
    }

    // The current database, kept alive for as long as the caller holds it.
    std::shared_ptr<const LoadedDatabase> Snapshot() const;

    // Switches to `next` (not null) and returns the database it replaced once
    // no reader can be reading it any more. Replacements are serialised.
    std::shared_ptr<const LoadedDatabase> Replace(std::shared_ptr<const LoadedDatabase> next);

    // Opens `path` (empty: the current database's path) and switches to it.
    // On failure the handle keeps its database; false, with `failure` filled in.
    bool Reload(const std::string& path, LoadFailure& failure);
    // Switches to the file at the current database's path when that file is
    // no longer the one that was read (replaced, rewritten); `reloaded` tells
    // whether it did. A database made from memory never changes. False, with
    // `failure` filled in, when the changed file cannot be used (or has gone):
    // the handle then keeps its database.
    bool ReloadIfChanged(bool& reloaded, LoadFailure& failure);

private:
    static unsigned ThreadSlot() noexcept {
        // 0 until the thread's first read; then 1 + its slot.
        static thread_local unsigned slot = 0;
        if (slot == 0) slot = NextThreadSlot();
        return slot - 1;
    }
    static unsigned NextThreadSlot() noexcept;
    std::shared_ptr<const LoadedDatabase> ReplaceLocked(std::shared_ptr<const LoadedDatabase> next);
    void WaitForReaders(unsigned parity) const;

    mutable Slot slots_[2][kSlots];
    std::atomic<unsigned> epoch_{0};
    std::atomic<const LoadedDatabase*> current_{nullptr};
    std::mutex writer_;                              // serialises replacements
    std::shared_ptr<const LoadedDatabase> owner_;    // keeps current_ alive; under writer_
};

}  // namespace jorvip
