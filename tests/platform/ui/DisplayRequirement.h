// Tests that need a display skip without one, except under CI, where a missing display
// (xvfb-run) is a fault of the run and must fail.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace velmarin::testing {

inline bool displayOpens()
{
    static bool opens = gtk_init_check(nullptr, nullptr);
    return opens;
}

inline bool runningUnderCI()
{
    const char* ci = getenv("CI");
    return ci && *ci;
}

} // namespace velmarin::testing

#define VELMARIN_REQUIRE_DISPLAY()                                         \
    do {                                                                   \
        if (!velmarin::testing::displayOpens()) {                          \
            if (velmarin::testing::runningUnderCI())                       \
                FAIL() << "no display: CI runs the tests under xvfb-run"; \
            GTEST_SKIP() << "no display";                                  \
        }                                                                  \
    } while (false)
