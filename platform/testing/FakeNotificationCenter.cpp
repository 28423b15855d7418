/*
 * The fake keeps all state behind one mutex. Main-thread calls record what was asked and keep a
 * list of delivered identifiers. Completions go to a private serial queue, so they run on another
 * thread after the call returns. Scripting setters only affect later calls. respond and
 * askPresentation call the delegate directly and report only what it did before returning.
 */
#include "platform/testing/FakeNotificationCenter.h"

#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <cassert>
#include <future>

namespace platform::testing {

FakeNotificationCenter::FakeNotificationCenter()
{
    std::promise<std::thread::id> id;
    auto answer = id.get_future();
    completions_.async([&id] { id.set_value(std::this_thread::get_id()); });
    // Blocks until the queue's first task reports its thread, so completionThread() is known
    // before any completion can run.
    completionThread_ = answer.get();
}

void FakeNotificationCenter::setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate)
{
    assert(dispatch::isMainThread());
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    ++setDelegateCalls_;
}

std::shared_ptr<NotificationCenterDelegate> FakeNotificationCenter::delegate() const
{
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void FakeNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories)
{
    assert(dispatch::isMainThread());
    auto unique = uniqueCategories(std::move(categories));
    std::lock_guard lock(mutex_);
    categories_ = std::move(unique);
}

std::vector<NotificationCategory> FakeNotificationCenter::notificationCategories() const
{
    std::lock_guard lock(mutex_);
    return categories_;
}

void FakeNotificationCenter::requestAuthorization(unsigned authorizationOptions, AuthorizationCompletion completion)
{
    assert(dispatch::isMainThread());
    AuthorizationAnswer answer;
    {
        std::lock_guard lock(mutex_);
        authorizationRequests_.push_back(authorizationOptions);
        // The answer is copied under the lock, so answerAuthorization after this call does not
        // change what this completion receives.
        answer = authorization_;
    }
    completions_.async([answer = std::move(answer), completion = std::move(completion)]() mutable {
        completion(answer.granted, answer.error);
    });
}

void FakeNotificationCenter::addNotificationRequest(NotificationRequest request, AddRequestCompletion completion)
{
    assert(dispatch::isMainThread());
    std::optional<Error> error;
    {
        std::lock_guard lock(mutex_);
        // Throwing here records nothing and never calls the completion; the lock is released by
        // unwinding.
        if (postingException_)
            throw *postingException_;
        // The request is recorded even when a posting error is scripted.
        added_.push_back(request);
        error = postingError_;
        // A repeated identifier moves to the end: delivered [a, b], then adding a gives [b, a].
        if (!error) {
            std::erase(delivered_, request.identifier);
            delivered_.push_back(request.identifier);
        }
    }
    completions_.async([error = std::move(error), completion = std::move(completion)]() mutable { completion(error); });
}

void FakeNotificationCenter::removeAllDeliveredNotifications()
{
    assert(dispatch::isMainThread());
    std::lock_guard lock(mutex_);
    // An empty entry marks "all". A removal of an empty identifier list records the same empty
    // entry.
    removals_.push_back({});
    delivered_.clear();
}

void FakeNotificationCenter::removeDeliveredNotifications(std::vector<std::string> identifiers)
{
    assert(dispatch::isMainThread());
    std::lock_guard lock(mutex_);
    // The match uses identifiers before the move on the next line. Identifiers that were never
    // delivered are skipped here but still recorded.
    std::erase_if(delivered_, [&](const std::string& id) { return std::ranges::find(identifiers, id) != identifiers.end(); });
    removals_.push_back(std::move(identifiers));
}

std::vector<std::string> FakeNotificationCenter::deliveredNotificationIdentifiers() const
{
    std::lock_guard lock(mutex_);
    return delivered_;
}

void FakeNotificationCenter::answerAuthorization(AuthorizationAnswer answer)
{
    std::lock_guard lock(mutex_);
    authorization_ = std::move(answer);
}

void FakeNotificationCenter::failPosting(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    postingError_ = std::move(error);
}

void FakeNotificationCenter::throwWhenPosting(std::optional<Exception> exception)
{
    std::lock_guard lock(mutex_);
    postingException_ = std::move(exception);
}

std::vector<unsigned> FakeNotificationCenter::authorizationRequests() const
{
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

std::vector<NotificationRequest> FakeNotificationCenter::addedRequests() const
{
    std::lock_guard lock(mutex_);
    return added_;
}

int FakeNotificationCenter::setDelegateCalls() const
{
    std::lock_guard lock(mutex_);
    return setDelegateCalls_;
}

std::vector<std::vector<std::string>> FakeNotificationCenter::removals() const
{
    std::lock_guard lock(mutex_);
    return removals_;
}

bool FakeNotificationCenter::respond(NotificationResponse response)
{
    assert(dispatch::isMainThread());
    // delegate() locks only briefly, so the delegate may call back into the center. No delegate,
    // or an expired one, answers false.
    auto target = delegate();
    if (!target)
        return false;
    bool completed = false;
    // The flag only sees a completion called before the delegate returns; a later call is not
    // counted.
    target->didReceiveNotificationResponse(*this, response, [&completed] { completed = true; });
    return completed;
}

std::optional<unsigned> FakeNotificationCenter::askPresentation(UserNotification notification)
{
    assert(dispatch::isMainThread());
    auto target = delegate();
    if (!target)
        return std::nullopt;
    std::optional<unsigned> options;
    // Only a synchronous answer counts; if the delegate answers twice, the last value wins.
    target->willPresentNotification(*this, notification, [&options](unsigned answer) { options = answer; });
    return options;
}

} // namespace platform::testing
