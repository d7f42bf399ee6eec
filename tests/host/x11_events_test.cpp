// The look at the X connection before a pump: a pump when something waits on the socket or
// in Xlib's queue, when the last pump is a quarter of a second old, or when the display is
// not X; none otherwise. A pipe stands in for the server's socket.
#include <gtest/gtest.h>

#include <unistd.h>

#include "host/window/x11_events.h"

namespace {

int g_queued = 0;
int queued(void*) {
    return g_queued;
}

constexpr int64_t MS = 1'000'000;

} // namespace

TEST(XEventsLook, PumpsOnlyWhenSomethingMayWait) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    XEventsLook look;
    look.fd = p[0];
    look.queued = queued;
    g_queued = 0;
    EXPECT_TRUE(x_events_may_wait(look, 1000 * MS)) << "the first look pumps";
    EXPECT_FALSE(x_events_may_wait(look, 1014 * MS)) << "nothing came";
    g_queued = 2;
    EXPECT_TRUE(x_events_may_wait(look, 1028 * MS)) << "events in Xlib's queue";
    g_queued = 0;
    EXPECT_FALSE(x_events_may_wait(look, 1042 * MS));
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_TRUE(x_events_may_wait(look, 1056 * MS)) << "bytes on the socket";
    char c;
    ASSERT_EQ(read(p[0], &c, 1), 1);
    EXPECT_FALSE(x_events_may_wait(look, 1300 * MS));
    EXPECT_TRUE(x_events_may_wait(look, 1306 * MS)) << "a quarter of a second since the pump";
    EXPECT_FALSE(x_events_may_wait(look, 1320 * MS));
    EXPECT_TRUE(x_events_may_wait(look, 1000 * MS)) << "the clock went back";
    close(p[1]);
    EXPECT_TRUE(x_events_may_wait(look, 1014 * MS)) << "a closed connection: SDL sees to it";
    close(p[0]);

    XEventsLook not_x; // no X display found: every call pumps
    EXPECT_TRUE(x_events_may_wait(not_x, 0));
    EXPECT_TRUE(x_events_may_wait(not_x, 1));
}
