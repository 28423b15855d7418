/*
 * Runs a block on a GLib timeout source attached to the calling thread's default main context.
 * scheduledTimer creates the source with a raw pointer to the timer and makes the timer own itself
 * through keptByRunLoop_; fire runs the block and invalidates a one-shot timer; invalidate
 * destroys the source and drops that self-reference, after which the timer lives only as long as
 * outside shared pointers.
 */
#include "platform/foundation/Timer.h"

#include <cmath>
#include <glib.h>

namespace platform {

Timer::Timer(double interval, bool repeats, Block block)
    : interval_(interval)
    , repeats_(repeats)
    , block_(std::move(block))
{
}

Timer::~Timer()
{
    if (source_) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
}

std::shared_ptr<Timer> Timer::scheduledTimer(double intervalSeconds, bool repeats, Block block)
{
    std::shared_ptr<Timer> timer(new Timer(intervalSeconds, repeats, std::move(block)));
    // A non-finite or non-positive interval becomes 0.0001 s, which the next line raises to the 1
    // ms minimum; 0.25 s gives 250 ms.
    double interval = std::isfinite(intervalSeconds) && intervalSeconds > 0 ? intervalSeconds : 0.0001;
    timer->source_ = g_timeout_source_new(static_cast<guint>(std::max(1.0, std::round(interval * 1000))));
    g_source_set_name(timer->source_, "velmarin.timer");
    g_source_set_priority(timer->source_, G_PRIORITY_DEFAULT);
    // The raw pointer stays valid because keptByRunLoop_ holds the timer until invalidate, and
    // invalidate destroys the source before releasing it.
    g_source_set_callback(timer->source_, reinterpret_cast<GSourceFunc>(&Timer::fire), timer.get(), nullptr);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(timer->source_, context);
    g_main_context_unref(context);
    timer->keptByRunLoop_ = timer;
    return timer;
}

int Timer::fire(void* data)
{
    // A local owner keeps the timer alive while the block runs, even if the block invalidates it
    // and releases the run loop's reference.
    auto self = static_cast<Timer*>(data)->shared_from_this();
    if (!self->source_)
        return G_SOURCE_REMOVE;
    self->block_(*self);
    if (!self->repeats_)
        self->invalidate();
    // The block may have invalidated a repeating timer; its source is then already destroyed and
    // GLib is told to remove it.
    return self->source_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void Timer::invalidate()
{
    if (!source_)
        return;
    GSource* source = source_;
    source_ = nullptr;
    g_source_destroy(source);
    g_source_unref(source);
    // Releasing the run loop's reference may destroy this timer; keep it until we return.
    auto self = std::move(keptByRunLoop_);
    block_ = nullptr;
}

} // namespace platform
