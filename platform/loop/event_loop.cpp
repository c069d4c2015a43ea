#include "platform/loop/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/loop/clock.h"

namespace zavli {

namespace {

constexpr int kMaxEventsPerWait = 64;
// A sweep of ProcessPending stops after this many passes even when work keeps
// arriving, so that a descriptor that is always ready cannot hold a blocking
// caller's pump for ever.
constexpr int kMaxPassesPerSweep = 64;

uint32_t ToEpoll(uint32_t interest) {
  uint32_t events = 0;
  if (interest & IoWatcher::kRead) events |= EPOLLIN;
  if (interest & IoWatcher::kWrite) events |= EPOLLOUT;
  return events;
}

uint32_t FromEpoll(uint32_t events) {
  uint32_t result = 0;
  if (events & (EPOLLIN | EPOLLPRI)) result |= IoWatcher::kRead;
  if (events & EPOLLOUT) result |= IoWatcher::kWrite;
  if (events & (EPOLLERR | EPOLLHUP)) result |= IoWatcher::kError;
  return result;
}

// The epoll tag of the wake descriptor; every other tag is an IoWatcher.
char g_wakeTag;

template <class Work>
void Guarded(EventLoop& loop, Work&& work) {
  try {
    work();
  } catch (...) {
    loop.ReportException(std::current_exception());
  }
}

}  // namespace

struct EventLoop::ReadyBatch {
  epoll_event events[kMaxEventsPerWait];
  int count = 0;
  ReadyBatch* outer = nullptr;
};

EventLoop& EventLoop::Current() {
  // Deliberately never destroyed: components held in static storage may still
  // stop their watchers after the thread's other objects are gone.
  thread_local EventLoop* loop = new EventLoop;
  return *loop;
}

EventLoop::EventLoop() {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  ring_.resize(64);
  windows_.reserve(16);
}

EventLoop::~EventLoop() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
}

int EventLoop::Run() {
  bool quitSeen = false;
  while (!quitSeen) RunPass(true, quitSeen);
  return quitCode_;
}

bool EventLoop::ProcessPending() {
  bool quitSeen = false;
  for (int pass = 0; pass < kMaxPassesPerSweep && !quitSeen; ++pass) {
    if (!RunPass(false, quitSeen)) break;
  }
  return quitSeen;
}

bool EventLoop::RunOnce() {
  bool quitSeen = false;
  RunPass(true, quitSeen);
  return quitSeen;
}

bool EventLoop::RunPass(bool mayBlock, bool& quitSeen) {
  ++passDepth_;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{passDepth_};
  bool ran = RunTimers();
  ran |= RunPosted(quitSeen);
  if (quitSeen) return true;
  int timeout = 0;
  if (mayBlock && queueCount_ == 0) timeout = NextTimerTimeout();
  ran |= WaitAndDispatch(timeout);
  return ran;
}

// --- Posted messages -------------------------------------------------------

void EventLoop::PushBack(const Posted& posted) {
  if (queueCount_ == ring_.size()) {
    std::vector<Posted> bigger(ring_.size() * 2);
    for (std::size_t i = 0; i < queueCount_; ++i) bigger[i] = ring_[(queueHead_ + i) % ring_.size()];
    ring_.swap(bigger);
    queueHead_ = 0;
  }
  ring_[(queueHead_ + queueCount_) % ring_.size()] = posted;
  ++queueCount_;
  WakeOutsideLoop();
}

EventLoop::Posted EventLoop::PopFront() {
  Posted posted = ring_[queueHead_];
  queueHead_ = (queueHead_ + 1) % ring_.size();
  --queueCount_;
  return posted;
}

bool EventLoop::RunPosted(bool& quitSeen) {
  // Only messages older than this pass run in it; the check is made against
  // the queue's current front, so a nested pass that already ran some of them
  // leaves nothing for this one to repeat.
  const uint64_t limit = nextSequence_;
  bool ran = false;
  while (queueCount_ > 0 && ring_[queueHead_].sequence < limit) {
    Posted posted = PopFront();
    ran = true;
    Dispatch(posted, quitSeen);
    if (quitSeen) break;
  }
  return ran;
}

bool EventLoop::Post(HWND window, uint32_t msg, uint64_t wparam, int64_t lparam) {
  if (FindWindow(window) == nullptr) return false;
  PushBack(Posted{window, msg, wparam, lparam, nextSequence_++});
  return true;
}

void EventLoop::PostQuit(int exitCode) {
  PushBack(Posted{0, WM_QUIT, static_cast<uint64_t>(exitCode), 0, nextSequence_++});
}

void EventLoop::Dispatch(const Posted& posted, bool& quitSeen) {
  if (posted.window == 0) {
    if (posted.msg == WM_QUIT) {
      quitSeen = true;
      quitCode_ = static_cast<int>(posted.wparam);
    }
    return;
  }
  WindowSlot* slot = FindWindow(posted.window);
  if (slot == nullptr) return;  // freed since the message was posted
  TMessage message;
  message.Msg = posted.msg;
  message.WParam = posted.wparam;
  message.LParam = posted.lparam;
  // The slot stays in place while its procedure runs: a procedure that frees
  // its own window only marks it, and the slot is released afterwards.
  ++slot->dispatchDepth;
  Guarded(*this, [&] { slot->method(message); });
  if (--slot->dispatchDepth == 0 && slot->freeAfterDispatch) {
    slot->freeAfterDispatch = false;
    ReleaseSlot(static_cast<uint32_t>(posted.window & 0xFFFFFFFFu) - 1);
  }
}

// --- Message windows -------------------------------------------------------

HWND EventLoop::AllocateWindow(TWndMethod method) {
  uint32_t index;
  if (!freeWindows_.empty()) {
    index = freeWindows_.back();
    freeWindows_.pop_back();
  } else {
    index = static_cast<uint32_t>(windows_.size());
    windows_.push_back(std::make_unique<WindowSlot>());
  }
  WindowSlot& slot = *windows_[index];
  slot.method = std::move(method);
  slot.live = true;
  return (static_cast<HWND>(slot.generation) << 32) | (index + 1);
}

EventLoop::WindowSlot* EventLoop::FindWindow(HWND window) const {
  const uint32_t index = static_cast<uint32_t>(window & 0xFFFFFFFFu);
  const uint32_t generation = static_cast<uint32_t>(window >> 32);
  if (index == 0 || index > windows_.size()) return nullptr;
  WindowSlot* slot = windows_[index - 1].get();
  if (!slot->live || slot->generation != generation) return nullptr;
  return slot;
}

bool EventLoop::IsWindow(HWND window) const { return FindWindow(window) != nullptr; }

void EventLoop::DeallocateWindow(HWND window) {
  WindowSlot* slot = FindWindow(window);
  if (slot == nullptr) return;
  slot->live = false;
  ++slot->generation;  // queued messages for the old handle are now dropped
  if (slot->dispatchDepth > 0) {
    slot->freeAfterDispatch = true;
    return;
  }
  ReleaseSlot(static_cast<uint32_t>(window & 0xFFFFFFFFu) - 1);
}

void EventLoop::ReleaseSlot(uint32_t index) {
  windows_[index]->method = nullptr;
  freeWindows_.push_back(index);
}

// --- Timers ----------------------------------------------------------------

EventLoop::TimerId EventLoop::AddTimer(uint64_t delayMs, std::function<void()> callback) {
  const TimerId id = nextTimerId_++;
  timers_.emplace(std::make_pair(GetTickCount64() + delayMs, id), std::move(callback));
  WakeOutsideLoop();
  return id;
}

void EventLoop::CancelTimer(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

bool EventLoop::RunTimers() {
  if (timers_.empty()) return false;
  const uint64_t now = GetTickCount64();
  const TimerId newest = nextTimerId_;  // timers added while these run wait
  bool ran = false;
  for (auto it = timers_.begin(); it != timers_.end() && it->first.first <= now;) {
    if (it->first.second >= newest) {
      ++it;
      continue;
    }
    std::function<void()> callback = std::move(it->second);
    timers_.erase(it);
    ran = true;
    Guarded(*this, callback);
    it = timers_.begin();
  }
  return ran;
}

// --- Driven from another loop ----------------------------------------------

int EventLoop::PollDescriptor() {
  if (wakeFd_ < 0) {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &g_wakeTag;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "epoll_ctl");
    }
    wakeFd_ = fd;
  }
  return epollFd_;
}

int EventLoop::NextTimeout() const { return queueCount_ > 0 ? 0 : NextTimerTimeout(); }

void EventLoop::WakeOutsideLoop() {
  // Inside a pass the caller of ProcessPending asks NextTimeout afterwards,
  // and the loop's own passes never need waking: one thread.
  if (wakeFd_ < 0 || wakeSet_ || passDepth_ > 0) return;
  const uint64_t one = 1;
  // Only a counter at its limit refuses, and that is still readable.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  wakeSet_ = true;
}

void EventLoop::DrainWake() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
  wakeSet_ = false;
}

int EventLoop::NextTimerTimeout() const {
  if (timers_.empty()) return -1;
  const uint64_t now = GetTickCount64();
  const uint64_t due = timers_.begin()->first.first;
  if (due <= now) return 0;
  const uint64_t wait = due - now;
  return wait > 1000000 ? 1000000 : static_cast<int>(wait);
}

// --- Descriptors -----------------------------------------------------------

bool EventLoop::WaitAndDispatch(int timeoutMs) {
  ReadyBatch batch;
  // EINTR (a signal arrived) counts as an empty wait; the caller's next pass
  // waits again.
  const int count = epoll_wait(epollFd_, batch.events, kMaxEventsPerWait, timeoutMs);
  if (count <= 0) return false;
  batch.count = count;
  batch.outer = openBatches_;
  openBatches_ = &batch;
  for (int i = 0; i < batch.count; ++i) {
    if (batch.events[i].data.ptr == &g_wakeTag) {
      DrainWake();
      continue;
    }
    auto* watcher = static_cast<IoWatcher*>(batch.events[i].data.ptr);
    if (watcher == nullptr) continue;  // stopped by an earlier callback
    const uint32_t events =
        FromEpoll(batch.events[i].events) & (watcher->interest_ | IoWatcher::kError);
    if (events == 0 || !watcher->callback_) continue;
    Guarded(*this, [&] { watcher->callback_(events); });
  }
  openBatches_ = batch.outer;
  return true;
}

void EventLoop::UpdateWatcher(IoWatcher* watcher) {
  const bool wanted = watcher->fd_ >= 0 && watcher->interest_ != 0;
  if (watcher->registeredFd_ >= 0 && (!wanted || watcher->registeredFd_ != watcher->fd_)) {
    RemoveWatcher(watcher);
  }
  if (!wanted) return;
  epoll_event event{};
  event.events = ToEpoll(watcher->interest_);
  event.data.ptr = watcher;
  const int op = watcher->registeredFd_ >= 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(epollFd_, op, watcher->fd_, &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
  watcher->registeredFd_ = watcher->fd_;
}

void EventLoop::RemoveWatcher(IoWatcher* watcher) {
  if (watcher->registeredFd_ >= 0) {
    // The descriptor may already be closed; epoll then forgot it by itself.
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, watcher->registeredFd_, nullptr);
    watcher->registeredFd_ = -1;
  }
  for (ReadyBatch* batch = openBatches_; batch != nullptr; batch = batch->outer) {
    for (int i = 0; i < batch->count; ++i) {
      if (batch->events[i].data.ptr == watcher) batch->events[i].data.ptr = nullptr;
    }
  }
}

// --- Errors ----------------------------------------------------------------

void EventLoop::SetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  exceptionHandler_ = std::move(handler);
}

void EventLoop::ReportException(std::exception_ptr error) {
  if (exceptionHandler_) {
    try {
      exceptionHandler_(error);
      return;
    } catch (...) {
      // A failing handler must not take the loop down; fall through.
    }
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zavli: unhandled exception in event loop: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zavli: unhandled exception in event loop\n");
  }
}

// --- IoWatcher -------------------------------------------------------------

IoWatcher::IoWatcher(EventLoop& loop) : loop_(loop) {}

IoWatcher::~IoWatcher() { Stop(); }

void IoWatcher::Watch(int fd, uint32_t interest) {
  fd_ = fd;
  interest_ = interest;
  loop_.UpdateWatcher(this);
}

void IoWatcher::SetInterest(uint32_t interest) {
  if (interest == interest_) return;
  interest_ = interest;
  loop_.UpdateWatcher(this);
}

void IoWatcher::Stop() {
  fd_ = -1;
  interest_ = 0;
  loop_.RemoveWatcher(this);
}

// --- Free functions --------------------------------------------------------

HWND AllocateHWnd(TWndMethod method) { return EventLoop::Current().AllocateWindow(std::move(method)); }

void DeallocateHWnd(HWND window) { EventLoop::Current().DeallocateWindow(window); }

bool PostMessage(HWND window, uint32_t msg, uint64_t wparam, int64_t lparam) {
  return EventLoop::Current().Post(window, msg, wparam, lparam);
}

int64_t DefWindowProc(HWND, const TMessage&) { return 0; }

void PostQuitMessage(int exitCode) { EventLoop::Current().PostQuit(exitCode); }

}  // namespace zavli
