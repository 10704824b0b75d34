// Answers a stream of queries a few queries after reading them, so that the
// memory each search reads is already on its way while the ones before are
// answered: the loops over many addresses (lookup -, annotate, the service's
// batch lookup, Python's batch calls) all go through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "query/answer.h"
#include "query/query_reader.h"

namespace jorvip {

// `Item` is what a query's answer is written with (a line, an index).
template <typename Item>
class Lookahead {
public:
    explicit Lookahead(const RecordSearch& search) : search_(search), table_(search.Table()) {}

    // A query whose address is to be looked up.
    template <typename Emit>
    void PushAddress(const Item& item, std::uint32_t hostAddress, Emit&& emit) {
        Waiting& slot = Take(emit);
        slot.Value = item;
        slot.Pending = true;
        slot.Result.Address = hostAddress;
        if (table_) table_->PrefetchPrefix(hostAddress);
        Advance();
    }

    // A query already answered (no address, or read the slow way): it keeps
    // its place among the others.
    template <typename Emit>
    void PushAnswer(const Item& item, const Answer& answer, Emit&& emit) {
        Waiting& slot = Take(emit);
        slot.Value = item;
        slot.Pending = false;
        slot.Result = answer;
        Advance();
    }

    // Answers every query still waiting, in order.
    template <typename Emit>
    void Drain(Emit&& emit) {
        for (std::size_t i = waiting_; i > 0; --i) Complete(slots_[(next_ + kDepth - i) % kDepth], emit);
        waiting_ = 0;
    }

private:
    static constexpr std::size_t kDepth = 16;
    struct Waiting {
        Item Value{};
        bool Pending = false;
        Answer Result;
    };

    template <typename Emit>
    void Complete(Waiting& w, Emit& emit) {
        if (w.Pending) w.Result = AnswerAddress(search_, w.Result.Address);
        emit(w.Value, w.Result);
    }

    // The next slot, its former query answered when all were waiting.
    template <typename Emit>
    Waiting& Take(Emit& emit) {
        Waiting& slot = slots_[next_];
        if (waiting_ == kDepth) {
            Complete(slot, emit);
            --waiting_;
        }
        return slot;
    }

    void Advance() {
        // Halfway through, a query's prefix entry has arrived: fetch its records.
        const Waiting& half = slots_[(next_ + kDepth - kDepth / 2) % kDepth];
        if (table_ && waiting_ >= kDepth / 2 && half.Pending) table_->PrefetchRecords(half.Result.Address);
        next_ = (next_ + 1) % kDepth;
        ++waiting_;
    }

    const RecordSearch& search_;
    const LookupTable* table_;
    Waiting slots_[kDepth];
    std::size_t next_ = 0;
    std::size_t waiting_ = 0;
};

}  // namespace jorvip
