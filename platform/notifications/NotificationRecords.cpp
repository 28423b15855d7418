/*
 * Keeps one `Record` per identifier in a `std::list`, found through a hash map of list iterators,
 * so lookups and erasures take constant time and record addresses stay put while others come and
 * go. A second map finds records by the owner and server id of what they show; `show` and `hide`
 * keep it in step with each record's `shown`, and `show` also drops every entry of an earlier
 * service instance. `hide` copies each closed notification into a queue of the 64 newest for
 * `findClosed`. Callers drop a record through `eraseIfIdle` once nothing of it shows or waits.
 */
#include "platform/notifications/NotificationRecords.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace platform::notification_records {
namespace {

// How many closed notifications stay known for a late `ActionInvoked`: servers differ in
// whether it comes before or after `NotificationClosed`.
constexpr size_t ClosedNotificationMemory = 64;

} // namespace

size_t Records::ShownKeyHash::operator()(const ShownKey& key) const
{
    // Equal keys hash equal because both fields feed the hash; the multiply and add wrap as
    // unsigned arithmetic.
    return std::hash<std::string> {}(key.owner) * 31 + key.serverId;
}

Record* Records::find(const std::string& identifier)
{
    auto found = byIdentifier_.find(identifier);
    // Elements of a `std::list` never move, so the pointer stays valid until this record is
    // erased.
    return found == byIdentifier_.end() ? nullptr : &*found->second;
}

Record& Records::findOrAdd(const std::string& identifier)
{
    if (Record* record = find(identifier))
        return *record;
    // A new record is idle, so it stays only until the caller gives it work or calls
    // `eraseIfIdle`.
    records_.push_back(Record { identifier, std::nullopt, false, 0, false, {} });
    // Appending at the end makes list order the order identifiers were first handed over, which
    // `identifiers` relies on.
    byIdentifier_.emplace(identifier, std::prev(records_.end()));
    return records_.back();
}

void Records::eraseIfIdle(Record& record)
{
    if (!record.idle())
        return;
    auto found = byIdentifier_.find(record.identifier);
    if (found == byIdentifier_.end())
        return;
    // The list position is copied first because erasing the map entry invalidates `found`; erasing
    // the list element then destroys `record`.
    auto position = found->second;
    byIdentifier_.erase(found);
    records_.erase(position);
}

Record* Records::findShown(const std::string& owner, uint32_t serverId)
{
    auto found = byShown_.find(ShownKey { owner, serverId });
    return found == byShown_.end() ? nullptr : found->second;
}

const Delivered* Records::findClosed(const std::string& owner, uint32_t serverId) const
{
    // A linear search over at most 64 entries; where one owner and id were closed twice, the
    // oldest match is returned.
    auto closed = std::ranges::find_if(recentlyClosed_,
        [&](const Delivered& entry) { return entry.owner == owner && entry.serverId == serverId; });
    return closed == recentlyClosed_.end() ? nullptr : &*closed;
}

void Records::unindex(Record& record)
{
    if (record.shown)
        byShown_.erase(ShownKey { record.shown->owner, record.shown->serverId });
}

void Records::show(Record& record, Delivered delivered)
{
    // A restarted service's ids mean other notifications: what the gone instance showed is
    // no longer known. This walks only what is shown, and only when the instance changes.
    if (owner_ != delivered.owner) {
        // The index is emptied before the walk, so nothing below changes the map being iterated.
        // On the first call `owner_` is empty and the old map is empty too.
        auto stale = std::exchange(byShown_, {});
        for (auto& [key, other] : stale) {
            other->shown.reset();
            // The record being shown is kept: the caller still holds it and gets it a new `shown`
            // below.
            if (other != &record)
                eraseIfIdle(*other);
        }
        owner_ = delivered.owner;
    }
    // The server reused this id for another record, which loses it without going into the closed
    // queue.
    if (Record* reusing = findShown(delivered.owner, delivered.serverId); reusing && reusing != &record) {
        unindex(*reusing);
        reusing->shown.reset();
        eraseIfIdle(*reusing);
    }
    // The record's previous id, if any, stops pointing at it before the new key is set.
    unindex(record);
    record.shown = std::move(delivered);
    byShown_[ShownKey { record.shown->owner, record.shown->serverId }] = &record;
}

std::optional<Delivered> Records::hide(Record& record)
{
    if (!record.shown)
        return std::nullopt;
    unindex(record);
    auto closed = std::exchange(record.shown, std::nullopt);
    // A copy goes into the closed queue and the original is returned.
    remember(*closed);
    return closed;
}

void Records::remember(Delivered closed)
{
    recentlyClosed_.push_back(std::move(closed));
    // The 65th entry pushes out the oldest.
    while (recentlyClosed_.size() > ClosedNotificationMemory)
        recentlyClosed_.pop_front();
}

std::vector<std::string> Records::identifiers() const
{
    std::vector<std::string> identifiers;
    identifiers.reserve(records_.size());
    for (auto& record : records_)
        identifiers.push_back(record.identifier);
    return identifiers;
}

std::vector<std::string> Records::shownIdentifiers() const
{
    std::vector<std::string> identifiers;
    for (auto& record : records_) {
        if (record.shown)
            identifiers.push_back(record.identifier);
    }
    return identifiers;
}

} // namespace platform::notification_records
