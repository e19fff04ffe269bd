/*
 * Fills and sums up the record of a command's run: one part appends counts and items, the other
 * walks the vectors afresh on each call, so no stored total can go stale.
 */
#include "app/outcome.h"

namespace quillon {

const char* ReasonKey(eReason reason) {
    switch (reason) {
        case eReason::Name: return "name";
        case eReason::NoMatch: return "noMatch";
        case eReason::Fit: return "fit";
        case eReason::Read: return "read";
        case eReason::Write: return "write";
        case eReason::Other: break;
    }
    // Also reached by a value outside the enum, so the result is never null.
    return "other";
}

// A repeated key keeps its place and its value is replaced, not summed: 2 and then 5 leaves 5.
void tOutcome::Count(const std::string& key, long long n) {
    for (auto& [k, v] : counts)
        if (k == key) {
            v = n;
            return;
        }
    counts.emplace_back(key, n);
}

// A count told as 0 comes back as 0; nullopt means the key was never told.
std::optional<long long> tOutcome::CountOf(const std::string& key) const {
    for (const auto& [k, v] : counts)
        if (k == key) return v;
    return std::nullopt;
}

void tOutcome::Note(eItemOutcome outcome, eReason reason, const std::string& item, const std::string& detail) {
    items.push_back({outcome, reason, item, detail});
}

// The pointer goes into messages, so adding a message can invalidate it.
tOutcomeMessage* tOutcome::Find(eSaid said) {
    for (auto& m : messages)
        if (m.said == said) return &m;
    return nullptr;
}

bool tOutcome::Failed() const {
    for (const auto& m : messages)
        if (m.error && m.said != eSaid::OldUsage) return true;
    return false;
}

// Counts OldUsage errors too, so this can be 1 while Failed() is false.
size_t tOutcome::Errors() const {
    size_t n = 0;
    for (const auto& m : messages) n += m.error ? 1 : 0;
    return n;
}

size_t tOutcome::ItemsOf(eItemOutcome outcome) const {
    size_t n = 0;
    for (const auto& i : items) n += i.outcome == outcome ? 1 : 0;
    return n;
}

uint64_t tOutcome::BytesWritten() const {
    uint64_t n = 0;
    for (const auto& f : written) n += f.bytes;
    return n;
}

}  // namespace quillon
