// The D-Bus notification center's per-identifier queue: one record per identifier from the
// moment a request is handed over until nothing of it shows or waits, each with its
// operations in the order they were handed over, and what the service shows of it.
//
// Every lookup (by identifier, by the service's unique name and id) and every change of
// one record costs O(1) amortised, so that a burst of posts or removals costs linear time.
// Internal to platform/notifications.
//
// Thread contract: none of its own. The center calls it on its worker thread, or on the
// main thread for reading, always with the center's mutex held.
#pragma once

#include "platform/notifications/NotificationCenter.h"

#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::notification_records {

enum class Sound { Play, Silent };

// A notification the service shows: its unique bus name, and the id it gave.
struct Delivered {
    std::string owner;
    uint32_t serverId = 0;
    UserNotification notification;
};

// A step for one identifier, run in the order handed over.
struct Operation {
    enum class Kind {
        Undecided, // posted while in front: waits for the delegate's presentation answer
        Post,
        Close,
    };
    Kind kind = Kind::Close;
    uint64_t ticket = 0; // Undecided: the answer it waits for
    NotificationRequest request;
    Sound sound = Sound::Silent;
    AddRequestCompletion completion;
};

// Everything about one identifier. Its operations run one at a time: a replacement or a
// removal waits until the `Notify` before it has its id, or until that `Notify` is past
// its deadline, so that every id the service shows can be replaced and closed.
struct Record {
    std::string identifier;
    // Changed only through `Records::show` and `Records::hide`, which keep the index.
    std::optional<Delivered> shown;
    bool posting = false;
    // A `Notify` past its deadline whose answer may still come (its call number, 0 for
    // none), and whether an operation has run since, so that what it shows is no longer
    // wanted and is closed as soon as its id is known.
    uint64_t latePost = 0;
    bool latePostUnwanted = false;
    std::deque<Operation> waiting;

    bool idle() const { return !shown && !posting && latePost == 0 && waiting.empty(); }
};

class Records {
public:
    Record* find(const std::string& identifier);
    Record& findOrAdd(const std::string& identifier);
    // Drops the record if nothing of it shows or waits; it must not be used afterwards.
    void eraseIfIdle(Record& record);

    // The record whose shown notification has this id from this service instance.
    Record* findShown(const std::string& owner, uint32_t serverId);
    // A recently closed notification of this id, for an `ActionInvoked` after its
    // `NotificationClosed`.
    const Delivered* findClosed(const std::string& owner, uint32_t serverId) const;

    // `record` now shows `delivered`. A notification of another service instance, or
    // another record's of the same id (one the server reuses), no longer shows.
    void show(Record& record, Delivered delivered);
    // What `record` showed, now remembered as closed; none where it showed nothing.
    std::optional<Delivered> hide(Record& record);

    // In the order their identifiers were first handed over.
    std::vector<std::string> identifiers() const;
    std::vector<std::string> shownIdentifiers() const;

private:
    struct ShownKey {
        std::string owner;
        uint32_t serverId;
        bool operator==(const ShownKey&) const = default;
    };
    struct ShownKeyHash {
        size_t operator()(const ShownKey& key) const;
    };

    void unindex(Record& record);
    void remember(Delivered closed);

    std::list<Record> records_;
    std::unordered_map<std::string, std::list<Record>::iterator> byIdentifier_;
    std::unordered_map<ShownKey, Record*, ShownKeyHash> byShown_;
    // The service instance that showed the notifications in `byShown_`.
    std::optional<std::string> owner_;
    std::deque<Delivered> recentlyClosed_;
};

} // namespace platform::notification_records
