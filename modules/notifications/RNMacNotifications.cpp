/*
 * Exports five script methods, each of which hands its work to the main queue together with a
 * strong reference to the module. The module becomes the center's delegate once shortly after
 * creation and again before every permission request. Each time it does, it sets the center's
 * categories to the single incoming-call one. Posting builds content from the script's dictionary
 * and can be skipped when one of the app's windows is in view. Responses that carry a call id
 * become the call-action event, which is emitted only while listeners exist, and Answer or a plain
 * click also brings the app forward.
 */
#include "modules/notifications/RNMacNotifications.h"

#include "host/MethodQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Application.h"

#include <cassert>

using platform::Dictionary;
using platform::Value;
namespace dispatch = platform::dispatch;

namespace {

// willPresentNotification answers every notification with these, so even while the app is in front
// each shows as a banner, in the list and with sound.
constexpr unsigned CallPresentationOptions
    = platform::PresentationOptions::Banner | platform::PresentationOptions::List | platform::PresentationOptions::Sound;
// Badge, sound and alert: what requestPermission asks the user for.
constexpr unsigned PermissionOptions
    = platform::AuthorizationOptions::Badge | platform::AuthorizationOptions::Sound | platform::AuthorizationOptions::Alert;

// Title and body are text on every center. A script value that is not text is refused
// inside the exception guard rather than shown as something the script did not write.
std::string notificationText(const Dictionary& params, const char* key)
{
    // A missing key or a null gives empty text, and a string is copied as it is. Any other kind
    // throws: a title of 5 makes displayNotificationOnMain reject with "EXCEPTION".
    const Value* value = params.find(key);
    if (!value || value->isNull())
        return "";
    if (auto* text = value->stringIf())
        return *text;
    // The reason names the key and the value's debug description, and displayNotificationOnMain
    // passes it on as the rejection message.
    throw platform::Exception(std::string("The notification ") + key + " must be a string, got "
            + value->debugDescription(),
        "NSInvalidArgumentException");
}

} // namespace

void RNMacNotifications::describe(host::ModuleDefinition<RNMacNotifications>& module)
{
    // Only requestPermission and displayNotification return promises. The other three give the
    // script nothing back and report no failure.
    module.promise("requestPermission", &RNMacNotifications::requestPermission)
        .promise("displayNotification", &RNMacNotifications::displayNotification)
        .plain("cancelAll", &RNMacNotifications::cancelAll)
        .plain("cancelNotification", &RNMacNotifications::cancelNotification)
        .plain("setBadgeCount", &RNMacNotifications::setBadgeCount);
}

void RNMacNotifications::didCreate()
{
    // Registration waits for a later turn of the main queue, so the module is not the
    // center's delegate before the host has it; a module released by then is not registered.
    dispatch::MainQueue::async([weak = weak_from_this()] {
        auto module = std::static_pointer_cast<RNMacNotifications>(weak.lock());
        if (!module)
            return;
        auto center = platform::NotificationCenter::current();
        module->becomeDelegateOnMain(*center);
    });
}

std::shared_ptr<RNMacNotifications> RNMacNotifications::protectedThis()
{
    // Works only once the module is owned by a shared_ptr. The reference it gives keeps the module
    // alive inside each queued block until that block runs.
    return std::static_pointer_cast<RNMacNotifications>(shared_from_this());
}

void RNMacNotifications::becomeDelegateOnMain(platform::NotificationCenter& center)
{
    assert(dispatch::isMainThread());
    std::shared_ptr<platform::NotificationCenterDelegate> delegate = protectedThis();
    center.setDelegate(delegate);
    // The categories are set every time the module becomes the delegate, so Answer and Decline
    // exist before any notification names the call category.
    registerCallCategory(center);
}

void RNMacNotifications::registerCallCategory(platform::NotificationCenter& center)
{
    using platform::NotificationAction;
    using platform::NotificationCategory;
    // Answer opens the app and Decline is marked destructive. These identifiers are what
    // didReceiveNotificationResponse compares against.
    auto answer = NotificationAction::actionWithIdentifier(AnswerActionIdentifier, "Answer",
        platform::NotificationActionOptions::Foreground);
    auto decline = NotificationAction::actionWithIdentifier(DeclineActionIdentifier, "Decline",
        platform::NotificationActionOptions::Destructive);
    // A script gets the Answer and Decline buttons by passing this identifier as "categoryId". No
    // intent identifiers are given.
    auto category = NotificationCategory::categoryWithIdentifier(CallCategoryIdentifier, { answer, decline }, {},
        platform::NotificationCategoryOptions::None, platform::NotificationKind::IncomingCall);
    center.setNotificationCategories({ category });
}

std::vector<std::string> RNMacNotifications::eventNames() const
{
    // The call-action event is the only one the module can emit.
    return { CallActionEvent };
}

void RNMacNotifications::firstListenerAdded()
{
    // The flag is atomic because these hooks run on the method queue while
    // didReceiveNotificationResponse reads it on the main thread.
    setHasListeners(true);
}

void RNMacNotifications::lastListenerRemoved()
{
    setHasListeners(false);
}

void RNMacNotifications::requestPermission(host::Resolve resolve, host::Reject reject)
{
    // Becomes the delegate again before asking, so the delegate and the call category are in place
    // whatever happened after creation.
    dispatch::MainQueue::async([module = protectedThis(), resolve, reject] {
        auto center = platform::NotificationCenter::current();
        module->becomeDelegateOnMain(*center);
        // The completion runs on the center's thread and needs only the promise pair.
        center->requestAuthorization(PermissionOptions, [resolve, reject](bool granted, std::optional<platform::Error> error) {
            // A failed request rejects with the error's description and the error itself.
            // Otherwise the promise resolves with whether the user granted, false included.
            if (error) {
                reject("PERMISSION_FAILED", error->localizedDescription, *error);
                return;
            }
            resolve(granted);
        });
    });
}

// True only when the app is active and at least one window is visible, not minimized, at least 1 x
// 1 and reported as not occluded.
bool RNMacNotifications::isUserViewingApp()
{
    assert(dispatch::isMainThread());
    auto& application = platform::Application::shared();
    if (!application.isActive())
        return false;
    for (auto& window : application.windows()) {
        if (!window->isVisible() || window->isMiniaturized())
            continue;
        auto size = window->frame().size;
        // A window that is visible in name but has no area does not count: a 0 x 600 window is
        // skipped.
        if (size.width < 1.0 || size.height < 1.0)
            continue;
        if (window->isOccludedStateVisible())
            return true;
    }
    return false;
}

void RNMacNotifications::bringAppToFront(const std::optional<std::string>& activationToken)
{
    assert(dispatch::isMainThread());
    auto& application = platform::Application::shared();
    // The window to raise is the key window, else the main window, else the first window of at
    // least 1 x 1. A minimized window can be chosen and is restored below.
    auto window = application.keyWindow();
    if (!window)
        window = application.mainWindow();
    if (!window) {
        for (auto& candidate : application.windows()) {
            auto size = candidate->frame().size;
            if (size.width >= 1.0 && size.height >= 1.0) {
                window = candidate;
                break;
            }
        }
    }
    // The token goes to the window before anything presents it: activation may already do.
    if (window && activationToken)
        window->setActivationToken(*activationToken);
    // The app is activated even when it has no window, so it still comes forward.
    application.activateIgnoringOtherApps(true);
    if (!window)
        return;
    // A minimized window is restored first, then made key and ordered to the front.
    if (window->isMiniaturized())
        window->deminiaturize();
    window->makeKeyAndOrderFront();
}

void RNMacNotifications::displayNotification(Value params, host::Resolve resolve, host::Reject reject)
{
    // Anything but a dictionary carries no keys: it posts a notification with defaults.
    Dictionary dictionary = params.isDictionary() ? params.asDictionary() : Dictionary {};
    // The dictionary is moved into the block, and the promise pair travels with it until
    // displayNotificationOnMain runs on the main thread.
    dispatch::MainQueue::async([module = protectedThis(), dictionary = std::move(dictionary), resolve, reject] {
        module->displayNotificationOnMain(dictionary, resolve, reject);
    });
}

void RNMacNotifications::displayNotificationOnMain(const Dictionary& params, host::Resolve resolve, host::Reject reject)
{
    assert(dispatch::isMainThread());
    try {
        const Value* suppressValue = params.find("suppressWhenVisible");
        // A missing key leaves suppression off. Any value whose boolValue is true turns it on.
        bool suppressWhenVisible = suppressValue && suppressValue->boolValue();
        // A suppressed post resolves false without reaching the center, while a posted one
        // resolves true, so the script can tell them apart.
        if (suppressWhenVisible && isUserViewingApp()) {
            resolve(false);
            return;
        }

        platform::NotificationContent content;
        content.title = notificationText(params, "title");
        // Unlike title and body, a subtitle that is not a string is dropped without an error.
        if (auto* subtitle = params.find("subtitle"); subtitle && subtitle->isString())
            content.subtitle = subtitle->asString();
        content.body = notificationText(params, "body");
        content.sound = platform::NotificationSound::Default;
        // Only a dictionary is kept as user info. That is where didReceiveNotificationResponse
        // later looks for "callId".
        if (auto* data = params.find("data"); data && data->isDictionary())
            content.userInfo = data->asDictionary();
        // An empty or non-string categoryId leaves the notification without a category.
        if (auto* category = params.find("categoryId"); category && category->isNonEmptyString())
            content.categoryIdentifier = category->asString();
        // Any number is used as the badge, and a non-number leaves the badge unset.
        if (auto* badge = params.find("badge"); badge && badge->isNumber())
            content.badge = badge->asNumber();

        const Value* id = params.find("id");
        // A non-empty id is what cancelNotification can later remove by. Without one, a random
        // UUID is used and never given back to the script.
        std::string identifier = id && id->isNonEmptyString() ? id->asString() : platform::Uuid::random().UUIDString();
        auto request = platform::NotificationRequest::requestWithIdentifier(std::move(identifier), std::move(content));

        // The promise settles in this completion on the center's thread, not here.
        platform::NotificationCenter::current()->addNotificationRequest(std::move(request),
            [resolve, reject](std::optional<platform::Error> error) {
                if (error) {
                    reject("NOTIFICATION_FAILED", error->localizedDescription, *error);
                    return;
                }
                resolve(true);
            });
    } catch (const platform::Exception& exception) {
        // Only platform exceptions are caught, such as the one notificationText throws, and their
        // reason becomes the rejection message.
        reject("EXCEPTION", exception.reason());
    }
}

void RNMacNotifications::cancelAll()
{
    // The module reference only keeps the module alive until the block has run.
    dispatch::MainQueue::async([module = protectedThis()] {
        platform::NotificationCenter::current()->removeAllDeliveredNotifications();
    });
}

void RNMacNotifications::cancelNotification(Value identifier)
{
    // An empty or non-string identifier is ignored, and nothing is queued.
    if (!identifier.isNonEmptyString())
        return;
    dispatch::MainQueue::async([module = protectedThis(), identifier = identifier.asString()] {
        platform::NotificationCenter::current()->removeDeliveredNotifications({ identifier });
    });
}

void RNMacNotifications::setBadgeCount(double)
{
    // Accepted for the script's sake; a badge reaches the desktop only with a notification.
}

void RNMacNotifications::willPresentNotification(platform::NotificationCenter&, const platform::UserNotification&,
    platform::PresentationCompletion completion)
{
    // Every foreground notification gets the same answer, whatever its category.
    completion(CallPresentationOptions);
}

void RNMacNotifications::didReceiveNotificationResponse(platform::NotificationCenter&,
    const platform::NotificationResponse& response, platform::ResponseCompletion completion)
{
    const auto& userInfo = response.notification.request.content.userInfo;
    // The call id comes from the notification's data dictionary. A response without one emits
    // nothing but is still completed.
    const Value* callId = userInfo ? userInfo->find("callId") : nullptr;
    const std::string& actionIdentifier = response.actionIdentifier;

    if (callId && callId->isNonEmptyString()) {
        const char* action = nullptr;
        // Answer and a plain click bring the app forward with the response's activation token,
        // while Decline leaves the app where it is.
        if (actionIdentifier == AnswerActionIdentifier) {
            bringAppToFront(response.activationToken);
            action = "answer";
        } else if (actionIdentifier == DeclineActionIdentifier) {
            action = "decline";
        } else if (actionIdentifier == platform::NotificationDefaultActionIdentifier) {
            bringAppToFront(response.activationToken);
            action = "open";
        }
        // Any other action identifier sets no action, so nothing is emitted; with no listeners the
        // event is dropped as well. Answer emits, for example, { action: "answer", callId: "c1",
        // actionId: "ANSWER_CALL" }.
        if (action && getHasListeners()) {
            emitEvent(CallActionEvent,
                Dictionary { { "action", action }, { "callId", callId->asString() }, { "actionId", actionIdentifier } });
        }
    }
    // The completion runs on every path, whether or not an event was emitted.
    completion();
}

HOST_EXPORT_MODULE(RNMacNotifications)
