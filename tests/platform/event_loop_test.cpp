/*
 * Drives the event loop with posted messages, timers, watched descriptors and an outside poll(),
 * and compares what ran with a log. A test queues work, lets ProcessPending or Run handle it, and
 * then expects an exact order of entries. The fixtures build on each other: the first supplies
 * loop and log, the next adds a pipe as a source of readiness, and the last polls the loop's own
 * descriptor. Watchers are locals of the test bodies, so they are gone before TearDown closes the
 * pipe they watch.
 */
#include "platform/loop/event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/loop/clock.h"
#include "platform/loop/message_window.h"

namespace zavli {
namespace {

// Each test runs on its own loop object where it can, so that no message of
// one test reaches the next; the free functions use the thread's loop.
class EventLoopTest : public ::testing::Test {
 protected:
  EventLoop loop;
  std::vector<std::string> log;

  // Makes a window that logs each message as name:Msg:WParam:LParam. The name is copied into the
  // closure because the handler runs long after this call has returned.
  HWND Window(const std::string& name) {
    return loop.AllocateWindow([this, name](TMessage& m) {
      log.push_back(name + ":" + std::to_string(m.Msg) + ":" + std::to_string(m.WParam) + ":" +
                    std::to_string(m.LParam));
    });
  }
};

TEST_F(EventLoopTest, PostedMessagesRunLaterInFifoOrderAcrossWindows) {
  HWND a = Window("a");
  HWND b = Window("b");
  ASSERT_TRUE(loop.Post(a, WM_USER + 1, 1, 10));
  ASSERT_TRUE(loop.Post(b, WM_USER + 2, 2, 20));
  // The negative LParam must come back as -30, so it has to stay signed on its way through the
  // queue.
  ASSERT_TRUE(loop.Post(a, WM_USER + 3, 3, -30));
  EXPECT_TRUE(log.empty()) << "posting must never run the message";
  // The result tells whether a quit message was met; false means the pass ended with none.
  EXPECT_FALSE(loop.ProcessPending());
  EXPECT_EQ(log, (std::vector<std::string>{"a:1025:1:10", "b:1026:2:20", "a:1027:3:-30"}));
}

TEST_F(EventLoopTest, MessagePostedFromAHandlerRunsAfterItReturnsAndAfterEarlierOnes) {
  HWND target = Window("t");
  HWND poster = loop.AllocateWindow([&](TMessage& m) {
    log.push_back("poster:start");
    // Message 5 is already queued when the poster runs, so 9 lines up behind it. The same
    // ProcessPending call still runs 9, as the log shows.
    if (m.Msg == 1) loop.Post(target, 9, 0, 0);
    log.push_back("poster:end");
  });
  loop.Post(poster, 1, 0, 0);
  loop.Post(target, 5, 0, 0);
  loop.ProcessPending();
  EXPECT_EQ(log, (std::vector<std::string>{"poster:start", "poster:end", "t:5:0:0", "t:9:0:0"}));
}

TEST_F(EventLoopTest, FreedWindowReceivesNothingMoreAndItsHandleStaysDead) {
  HWND a = Window("a");
  // Queued while the window still lives, this message must be dropped when its turn comes, and
  // must not reach the window that may take over the slot.
  loop.Post(a, 1, 0, 0);
  loop.DeallocateWindow(a);
  EXPECT_FALSE(loop.IsWindow(a));
  EXPECT_FALSE(loop.Post(a, 2, 0, 0));
  HWND reused = Window("b");  // may take the same slot, never the same handle
  EXPECT_NE(reused, a);
  loop.ProcessPending();
  EXPECT_TRUE(log.empty());
}

TEST_F(EventLoopTest, WindowMayFreeItselfInsideItsOwnProcedure) {
  HWND self = 0;
  int calls = 0;
  std::string captured = "kept alive while running";
  // The handle is captured by reference, since it is known only after AllocateWindow returns. The
  // string is captured by value and so lives inside the closure: if freeing the window destroyed
  // the running closure, the push below would read a dead string.
  self = loop.AllocateWindow([&, captured](TMessage&) {
    ++calls;
    loop.DeallocateWindow(self);
    log.push_back(captured);  // the closure must still be intact here
  });
  loop.Post(self, 1, 0, 0);
  // By the time this one is due the first call has freed the window, so the count stays at 1.
  loop.Post(self, 2, 0, 0);
  loop.ProcessPending();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"kept alive while running"}));
}

TEST_F(EventLoopTest, QuitMessageStopsThePumpAndLeavesLaterMessagesQueued) {
  HWND a = Window("a");
  loop.Post(a, 1, 0, 0);
  // The quit takes its place in the queue like other messages: message 1 runs before it, and
  // message 2 waits for the next ProcessPending.
  loop.PostQuit(7);
  loop.Post(a, 2, 0, 0);
  EXPECT_TRUE(loop.ProcessPending());
  EXPECT_EQ(loop.QuitCode(), 7);
  EXPECT_EQ(log, (std::vector<std::string>{"a:1:0:0"}));
  EXPECT_FALSE(loop.ProcessPending());
  EXPECT_EQ(log.back(), "a:2:0:0");
}

TEST_F(EventLoopTest, RunReturnsTheQuitCode) {
  HWND a = loop.AllocateWindow([&](TMessage&) { loop.PostQuit(3); });
  loop.Post(a, 1, 0, 0);
  EXPECT_EQ(loop.Run(), 3);
}

TEST_F(EventLoopTest, NestedPumpRunsTheOlderMessagesFirstAndNeverTwice) {
  HWND w = 0;
  w = loop.AllocateWindow([&](TMessage& m) {
    log.push_back(std::to_string(m.Msg));
    if (m.Msg == 1) {
      // Message 4 queues behind 2 and 3, so the nested pump runs 2, 3, 4 before this handler goes
      // on. The outer pump then finds nothing left to repeat.
      loop.Post(w, 4, 0, 0);
      loop.ProcessPending();  // a blocking call pumping from inside a handler
      log.push_back("nested done");
    }
  });
  loop.Post(w, 1, 0, 0);
  loop.Post(w, 2, 0, 0);
  loop.Post(w, 3, 0, 0);
  loop.ProcessPending();
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "3", "4", "nested done"}));
}

TEST_F(EventLoopTest, ExceptionFromAHandlerStopsAtTheLoop) {
  std::vector<std::string> caught;
  // The handler gets an exception_ptr and must rethrow it to reach the message text. Afterwards
  // the loop carries on, so the good window still receives its message.
  loop.SetExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      caught.push_back(ex.what());
    }
  });
  HWND bad = loop.AllocateWindow([](TMessage&) { throw std::runtime_error("boom"); });
  HWND good = Window("g");
  loop.Post(bad, 1, 0, 0);
  loop.Post(good, 2, 0, 0);
  loop.ProcessPending();
  EXPECT_EQ(caught, (std::vector<std::string>{"boom"}));
  EXPECT_EQ(log, (std::vector<std::string>{"g:2:0:0"}));
}

TEST_F(EventLoopTest, ManyMessagesGrowTheQueueWithoutLosingOrder) {
  std::vector<uint64_t> seen;
  HWND w = loop.AllocateWindow([&](TMessage& m) { seen.push_back(m.WParam); });
  // All the messages are posted before any is handled, so the queue has to hold the full thousand.
  // Pumping until the count is zero keeps the test independent of how many one pass takes.
  for (uint64_t i = 0; i < 1000; ++i) loop.Post(w, 1, i, 0);
  while (loop.PendingMessages() > 0) loop.ProcessPending();
  ASSERT_EQ(seen.size(), 1000u);
  for (uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(EventLoopTest, TimersRunInDueOrderAndCanBeCancelled) {
  loop.AddTimer(20, [&] { log.push_back("late"); });
  auto cancelled = loop.AddTimer(5, [&] { log.push_back("cancelled"); });
  loop.AddTimer(0, [&] { log.push_back("now"); });
  // Cancelled before the loop first runs, so its 5 ms never get a chance to pass.
  loop.CancelTimer(cancelled);
  HWND w = loop.AllocateWindow([&](TMessage&) { loop.PostQuit(0); });
  // The 40 ms timer ends the run through a posted message and a quit. It is due after the 20 ms
  // timer, so "late" is logged before Run returns.
  loop.AddTimer(40, [&] { loop.Post(w, 1, 0, 0); });
  loop.Run();
  EXPECT_EQ(log, (std::vector<std::string>{"now", "late"}));
}

class PipeTest : public EventLoopTest {
 protected:
  // -1 marks an end that was never opened, so TearDown skips it if pipe() fails.
  int fds[2] = {-1, -1};
  void SetUp() override { ASSERT_EQ(pipe(fds), 0); }
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
};

TEST_F(PipeTest, ReadinessIsReportedUntilTheDataIsRead) {
  IoWatcher watcher(loop);
  int reports = 0;
  watcher.SetCallback([&](uint32_t events) {
    EXPECT_TRUE(events & IoWatcher::kRead);
    // The first report leaves the byte in the pipe, so the descriptor is still ready and is
    // reported again within the same ProcessPending. The second report reads it, and the loop goes
    // quiet.
    if (++reports == 2) {
      char c;
      ASSERT_EQ(read(fds[0], &c, 1), 1);
    }
  });
  watcher.Watch(fds[0], IoWatcher::kRead);
  loop.ProcessPending();
  EXPECT_EQ(reports, 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  loop.ProcessPending();
  EXPECT_EQ(reports, 2) << "level-triggered until read, then quiet";
}

TEST_F(PipeTest, WatcherDestroyedByAnotherCallbackOfTheSameBatchIsNotCalled) {
  int otherFds[2];
  ASSERT_EQ(pipe(otherFds), 0);
  auto first = std::make_unique<IoWatcher>(loop);
  auto second = std::make_unique<IoWatcher>(loop);
  int calls = 0;
  // Whichever runs first destroys the other one and drains its own pipe.
  first->SetCallback([&](uint32_t) {
    ++calls;
    second.reset();
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
  });
  second->SetCallback([&](uint32_t) {
    ++calls;
    first.reset();
    char c;
    ASSERT_EQ(read(otherFds[0], &c, 1), 1);
  });
  first->Watch(fds[0], IoWatcher::kRead);
  second->Watch(otherFds[0], IoWatcher::kRead);
  // Both pipes become readable before the one pass, so both watchers can be in the same batch when
  // one callback destroys the other.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ASSERT_EQ(write(otherFds[1], "y", 1), 1);
  loop.ProcessPending();
  EXPECT_EQ(calls, 1);
  // TearDown knows only the fixture's own pipe, so this one is closed by hand.
  close(otherFds[0]);
  close(otherFds[1]);
}

TEST_F(PipeTest, PausedInterestReportsNothingAndResumes) {
  IoWatcher watcher(loop);
  int reports = 0;
  watcher.SetCallback([&](uint32_t) {
    ++reports;
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
  });
  watcher.Watch(fds[0], IoWatcher::kRead);
  // The byte written during the pause stays in the pipe, so it is reported once interest returns,
  // without a new write.
  watcher.SetInterest(0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  loop.ProcessPending();
  EXPECT_EQ(reports, 0);
  watcher.SetInterest(IoWatcher::kRead);
  loop.ProcessPending();
  EXPECT_EQ(reports, 1);
}

// The loop driven by a program's own poll(): the one descriptor tells when
// there is work, NextTimeout how long the program may sleep.
class ForeignLoopTest : public PipeTest {
 protected:
  // With the default wait of 0 this only samples the state. POLLIN is checked as well because
  // poll() also counts a descriptor that has nothing but an error or hang-up to report.
  bool Readable(int waitMs = 0) {
    pollfd entry{loop.PollDescriptor(), POLLIN, 0};
    return ::poll(&entry, 1, waitMs) == 1 && (entry.revents & POLLIN);
  }
};

TEST_F(ForeignLoopTest, DescriptorIsReadableExactlyWhileAWatchedDescriptorIsReady) {
  IoWatcher watcher(loop);
  std::string got;
  watcher.SetCallback([&](uint32_t) {
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    got += c;
  });
  watcher.Watch(fds[0], IoWatcher::kRead);
  EXPECT_FALSE(Readable());
  EXPECT_EQ(loop.NextTimeout(), -1) << "nothing due: the program may sleep for ever";
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(Readable(1000));
  EXPECT_EQ(got, "") << "readiness alone runs nothing";
  EXPECT_FALSE(loop.ProcessPending());
  EXPECT_EQ(got, "x");
  EXPECT_FALSE(Readable());
}

TEST_F(ForeignLoopTest, MessagesAndTimersFromOutsideAPassWakeTheDescriptor) {
  HWND w = Window("w");
  ASSERT_FALSE(Readable());
  loop.Post(w, 7, 0, 0);
  // Nothing has run yet: both the readable descriptor and the timeout of 0 tell the program to
  // call ProcessPending at once.
  EXPECT_TRUE(Readable()) << "a message queued from the program's own code";
  EXPECT_EQ(loop.NextTimeout(), 0);
  loop.ProcessPending();
  EXPECT_EQ(log, (std::vector<std::string>{"w:7:0:0"}));
  EXPECT_FALSE(Readable());

  loop.AddTimer(50, [&] { log.push_back("timer"); });
  EXPECT_TRUE(Readable()) << "the new timer may be sooner than the program's wait";
  // The timer is not due yet, so this pass runs no callback; it takes back the wake and lets the
  // program ask for its new timeout.
  loop.ProcessPending();
  EXPECT_FALSE(Readable());
  const int timeout = loop.NextTimeout();
  EXPECT_GT(timeout, 0);
  EXPECT_LE(timeout, 50);
  // The wait goes 20 ms past the due time, so the timer is surely due afterwards, and NextTimeout
  // drops to 0 although the descriptor stayed quiet.
  EXPECT_FALSE(Readable(timeout + 20)) << "a due timer is the program's own timeout, not readiness";
  EXPECT_EQ(loop.NextTimeout(), 0);
  loop.ProcessPending();
  EXPECT_EQ(log, (std::vector<std::string>{"w:7:0:0", "timer"}));
  EXPECT_EQ(loop.NextTimeout(), -1);
}

TEST_F(ForeignLoopTest, WorkAddedInsideAPassIsToldByNextTimeoutWithoutAWake) {
  HWND later = Window("later");
  HWND w = loop.AllocateWindow([&](TMessage&) {
    // Added while a pass is running, this timer needs no wake: the program asks NextTimeout after
    // the pass and so learns of the 30 ms anyway.
    loop.AddTimer(30, [&] { loop.Post(later, 2, 0, 0); });
  });
  loop.PollDescriptor();
  loop.Post(w, 1, 0, 0);
  loop.ProcessPending();
  EXPECT_FALSE(Readable());
  EXPECT_GT(loop.NextTimeout(), 0);
  // The program's loop as it would be written: wait, then handle.
  for (int round = 0; round < 20 && log.empty(); ++round) {
    pollfd entry{loop.PollDescriptor(), POLLIN, 0};
    ::poll(&entry, 1, loop.NextTimeout());
    loop.ProcessPending();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"later:2:0:0"})) << "the timer's message ran in the same sweep";
}

TEST(ThreadLoop, FreeFunctionsUseTheCallingThreadsLoop) {
  std::vector<int> seen;
  HWND w = AllocateHWnd([&](TMessage& m) { seen.push_back(static_cast<int>(m.Msg)); });
  EXPECT_TRUE(PostMessage(w, WM_USER + 1, 0, 0));
  EXPECT_TRUE(PostMessage(w, WM_USER + 2, 0, 0));
  EventLoop::Current().ProcessPending();
  // The thread's loop outlives this test, so the window, whose handler refers to the local vector,
  // must be freed here.
  DeallocateHWnd(w);
  EXPECT_FALSE(PostMessage(w, WM_USER + 3, 0, 0));
  EXPECT_EQ(seen, (std::vector<int>{1025, 1026}));
}

TEST(Clock, TickCounterIsMonotonicAndSleepWaits) {
  const uint64_t before = GetTickCount64();
  Sleep(20);
  const uint64_t after = GetTickCount64();
  // Only the lower bound is checked, because the system may wake a sleeping thread later than
  // asked.
  EXPECT_GE(after - before, 20u);
}

}  // namespace
}  // namespace zavli
