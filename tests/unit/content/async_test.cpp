// The asynchronous path: the worker pool, and the handler answering on it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "content/local_content.hpp"
#include "content_test_support.hpp"
#include "support/worker_pool.hpp"

namespace kelmora::content {
namespace {

using support::WorkerPool;

// Lets a test hold the workers until it is ready.
class Gate {
 public:
  // The flag is set under the mutex, so a waiter can't miss the change between testing it and
  // going to sleep. The lock is released before the notify so that woken threads don't block on it
  // at once.
  void open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_changed.notify_all();
  }
  // The predicate covers spurious wakeups and also the case where open() ran first, when the call
  // returns without sleeping. The gate never closes again, so one open() releases present and
  // later waiters.
  void wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

// The three gate tasks can occupy all three workers, which leaves the 200 counting tasks in the
// queue when shutdown begins. A pool that discarded its queue would end below 200, and one that
// ran a task twice would end above it. The gate and counter are declared before the pool because
// the tasks hold references to them.
TEST(WorkerPool, RunsEveryAcceptedTaskOnceBeforeShutdownReturns) {
  std::atomic<int> runs{0};
  Gate gate;
  WorkerPool pool(3);
  EXPECT_EQ(pool.thread_count(), 3u);
  // Hold every worker so the rest queue up, then shut down while they wait.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.post([&] { gate.wait(); }));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(pool.post([&] { runs.fetch_add(1); }));
  // The gate has to be opened from another thread, because shutdown() blocks this one until the
  // held tasks finish. The short sleep gives shutdown() time to start while the queue is still
  // full.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open();
  });
  pool.shutdown();
  // A std::thread that is still joinable when destroyed terminates the process, so the join comes
  // before the check.
  opener.join();
  EXPECT_EQ(runs.load(), 200);
}

TEST(WorkerPool, DropsTasksPostedAfterShutdown) {
  WorkerPool pool(1);
  pool.shutdown();
  bool ran = false;
  EXPECT_FALSE(pool.post([&] { ran = true; }));
  pool.shutdown();  // again: harmless
  EXPECT_FALSE(ran);
}

// With a single worker, the later tasks can run only if that worker outlives the exception. The
// nested post also shows that a task may post while occupying the only worker, so post() can't
// hold a lock the running task needs or wait for the new task to finish.
TEST(WorkerPool, SurvivesAThrowingTaskAndAcceptsPostsFromTasks) {
  std::promise<int> done;
  WorkerPool pool(1);
  pool.post([] { throw std::runtime_error("boom"); });
  pool.post([&] { pool.post([&] { done.set_value(42); }); });
  // Taking the future after the posts is fine: the promise keeps the value even if the task has
  // already set it.
  auto future = done.get_future();
  // The time limit turns a lost task into a failed check, where get() alone would block forever.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), 42);
}

TEST(WorkerPool, RunsTasksOffTheCallingThread) {
  WorkerPool pool(2);
  std::promise<std::thread::id> where;
  pool.post([&] { where.set_value(std::this_thread::get_id()); });
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

// Keeps every response in a list, not just the latest, so a second answer to the same request
// shows up as a wrong count. The mutex is needed because respond() may run on a worker while the
// test thread reads.
class RecordingResponder : public platform::SchemeResponder {
 public:
  void respond(platform::SchemeResponse response) override {
    std::lock_guard lock(m_mutex);
    m_responses.push_back(std::move(response));
    m_thread = std::this_thread::get_id();
  }
  // Returns a copy made under the lock, so the caller can inspect it without holding the mutex.
  std::vector<platform::SchemeResponse> responses() {
    std::lock_guard lock(m_mutex);
    return m_responses;
  }
  std::thread::id thread() {
    std::lock_guard lock(m_mutex);
    return m_thread;
  }

 private:
  std::mutex m_mutex;
  std::vector<platform::SchemeResponse> m_responses;
  std::thread::id m_thread;
};

platform::SchemeRequest get(std::string uri) { return {"GET", std::move(uri), {}, {}}; }

// shutdown() returns only after the queued request has been answered, so the responder can be read
// afterwards without further waiting.
TEST(LocalContentHandle, AnswersExactlyOnceOnAWorker) {
  config::SecuritySettings security;
  auto responder = std::make_shared<RecordingResponder>();
  {
    WorkerPool pool(2);
    const LocalContentHandler handler(embedded_assets(), security, "https://drevanta.com", pool);
    handler.handle(get("shell://localhost/index.html"), responder);
    pool.shutdown();
  }
  const auto responses = responder->responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 200);
  EXPECT_EQ(responses[0].body, testing::k_blank_page);
  EXPECT_NE(responder->thread(), std::this_thread::get_id());
}

// The gate task holds the only worker, so the request is still queued when the handler is
// destroyed at the end of the inner scope. The queued work must therefore carry what it needs and
// not point back to the handler. The table, settings and responder outlive it.
TEST(LocalContentHandle, AnswersAfterTheHandlerIsGone) {
  config::SecuritySettings security;
  auto responder = std::make_shared<RecordingResponder>();
  Gate gate;
  WorkerPool pool(1);
  pool.post([&] { gate.wait(); });
  {
    const LocalContentHandler handler(embedded_assets(), security, "null", pool);
    handler.handle(get("shell://localhost/"), responder);
  }  // the web view's handler goes while the request is still queued
  gate.open();
  pool.shutdown();
  const auto responses = responder->responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].body, testing::k_blank_page);
  EXPECT_EQ(responses[0].headers.front(), (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "null"}));
}

// A closed pool refuses the task, so the handler has to answer before handle() returns. That is
// why the responder is read at once, with no wait.
TEST(LocalContentHandle, AnswersOnTheCallerWhenThePoolIsClosed) {
  config::SecuritySettings security;
  auto responder = std::make_shared<RecordingResponder>();
  WorkerPool pool(1);
  pool.shutdown();
  const LocalContentHandler handler(embedded_assets(), security, "null", pool);
  handler.handle(get("shell://localhost/"), responder);
  ASSERT_EQ(responder->responses().size(), 1u);
  EXPECT_EQ(responder->thread(), std::this_thread::get_id());
}

// The request for /b runs through its fallbacks and ends at /index.html, which this table lacks,
// so it gets status 500 and the hook is skipped. The count of 1 comes from /a.css alone.
TEST(LocalContentHandle, HookSeesTheRequestAndChangesOnlyFoundResponses) {
  config::SecuritySettings security;
  const AssetTable table(testing::compressed({{"/a.css", "a{}"}}));  // no index.html: other paths fail
  // Atomic because either of the two workers may run the hook.
  std::atomic<int> hook_calls{0};
  auto hook = [&](const platform::SchemeRequest& request, platform::SchemeResponse& response) {
    hook_calls.fetch_add(1);
    response.headers.emplace_back("X-Seen", request.method + " " + request.uri);
  };
  auto found = std::make_shared<RecordingResponder>();
  auto missing = std::make_shared<RecordingResponder>();
  {
    WorkerPool pool(2);
    const LocalContentHandler handler(table, security, "null", pool, hook);
    handler.handle(get("shell://localhost/a.css"), found);
    handler.handle(get("shell://localhost/b"), missing);
    pool.shutdown();
  }
  ASSERT_EQ(found->responses().size(), 1u);
  ASSERT_EQ(missing->responses().size(), 1u);
  // The hook's header comes last, which shows that the hook runs after the handler has filled in
  // its own headers.
  EXPECT_EQ(found->responses()[0].headers.back(),
            (std::pair<std::string, std::string>{"X-Seen", "GET shell://localhost/a.css"}));
  EXPECT_EQ(missing->responses()[0].status, 500);
  EXPECT_EQ(hook_calls.load(), 1);
}

// An exception from the hook replaces the found page with an error response whose body is the
// exception's text. The single response shows that the page was not sent before the hook failed.
TEST(LocalContentHandle, AThrowingHookStillGetsOneAnswer) {
  config::SecuritySettings security;
  auto responder = std::make_shared<RecordingResponder>();
  {
    WorkerPool pool(1);
    const LocalContentHandler handler(embedded_assets(), security, "null", pool,
                                      [](const auto&, auto&) { throw std::runtime_error("hook failed"); });
    handler.handle(get("shell://localhost/"), responder);
    pool.shutdown();
  }
  const auto responses = responder->responses();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 500);
  EXPECT_EQ(responses[0].body, "hook failed");
}

}  // namespace
}  // namespace kelmora::content
