// The ordered pipeline: batches in task order whatever the threads' timing, bounded tasks and
// bytes ahead of the consumer, a stop and an early exit, failures in order, and threads the
// system refuses.
#include "util/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "report/failure.h"
#include "tests/support/forwarding_env.h"

namespace quorvane {
namespace {

struct Item {
  int task = 0;
  int index = 0;  // the batch's place in its task
};
using Pipeline = OrderedPipeline<int, Item>;

// The system's Env, but the thread after the first `threads` is refused, as under a limit on
// the address space.
class RefusingEnv final : public testing::ForwardingEnv {
 public:
  explicit RefusingEnv(int threads) : left_(threads) {}
  std::thread start_thread(std::function<void()> body) override {
    if (left_-- <= 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    ++started;
    return ForwardingEnv::start_thread(std::move(body));
  }
  int started = 0;

 private:
  int left_;
};

// Tasks 0 .. count-1; task t hands over t % 4 + 1 batches after a random pause.
Pipeline::Producer count_to(int count) {
  auto next = std::make_shared<int>(0);
  return [next, count](int* task) {
    if (*next == count) return false;
    *task = (*next)++;
    return true;
  };
}

std::function<Pipeline::Worker()> pausing_worker(unsigned seed) {
  return [seed] {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng](int& task, Pipeline::Sink& sink) {
      for (int i = 0; i < task % 4 + 1; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds((*rng)() % 200));
        if (!sink.put(std::make_unique<Item>(Item{task, i}), 10)) return;
      }
    };
  };
}

// Every batch of every task, in order, from one thread or many, with any limits.
TEST(OrderedPipeline, BatchesComeInTaskOrder) {
  struct Case {
    unsigned threads;
    size_t tasks;
    size_t bytes;
  } cases[] = {{0, 1, SIZE_MAX}, {1, 2, SIZE_MAX}, {3, 6, SIZE_MAX}, {8, 16, 1}, {8, 3, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.tasks << " tasks, "
                                      << c.bytes << " bytes");
    RefusingEnv env(1000);  // refuses none: counts the threads started
    Pipeline pipeline(env, StopToken(), {c.threads, c.tasks, c.bytes}, count_to(300),
                      pausing_worker(c.threads));
    EXPECT_EQ(env.started, static_cast<int>(c.threads));
    std::unique_ptr<Item> item;
    for (int t = 0; t < 300; ++t) {
      for (int i = 0; i < t % 4 + 1; ++i) {
        ASSERT_TRUE(pipeline.next(&item));
        ASSERT_EQ(item->task, t);
        ASSERT_EQ(item->index, i);
      }
    }
    EXPECT_FALSE(pipeline.next(&item));
    EXPECT_FALSE(pipeline.next(&item));
  }
}

// While the consumer waits for a slow first task, the others begin at most `tasks` tasks in
// all and hand over at most `bytes` ahead of it; the first task's batches are never held back.
TEST(OrderedPipeline, WorkAheadOfTheConsumerIsBounded) {
  std::atomic<int> begun{0};
  std::atomic<int> handed{0};
  auto produce = [&, next = 0](int* task) mutable {
    if (next == 100) return false;
    *task = next++;
    ++begun;
    return true;
  };
  auto make = [&] {
    return [&](int& task, Pipeline::Sink& sink) {
      if (task == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      for (int i = 0; i < 10; ++i) {
        if (!sink.put(std::make_unique<Item>(Item{task, i}), 1000)) return;
        ++handed;
      }
    };
  };
  Pipeline pipeline(platform::Env::system(), StopToken(), {4, 6, 4000}, produce, make);
  std::unique_ptr<Item> item;
  ASSERT_TRUE(pipeline.next(&item));
  EXPECT_EQ(item->task, 0);
  EXPECT_LE(begun.load(), 6);
  EXPECT_LE(handed.load(), 4 + 10);  // the budget, and the first task's own batches
  int taken = 1;
  while (pipeline.next(&item)) ++taken;
  EXPECT_EQ(taken, 1000);
}

// Batches larger than the whole budget, and a first task that hands over many, still flow:
// the consumer never waits for a batch held back by the budget.
TEST(OrderedPipeline, TheConsumerNeverWaitsOnTheBudget) {
  auto make = [] {
    return [](int& task, Pipeline::Sink& sink) {
      for (int i = 0; i < (task == 0 ? 500 : 3); ++i) {
        if (!sink.put(std::make_unique<Item>(Item{task, i}), 1 << 20)) return;
      }
    };
  };
  Pipeline pipeline(platform::Env::system(), StopToken(), {8, 16, 1000}, count_to(200), make);
  std::unique_ptr<Item> item;
  int taken = 0;
  while (pipeline.next(&item)) ++taken;
  EXPECT_EQ(taken, 500 + 199 * 3);
}

// A task's failure reaches the consumer after the task's own earlier batches and those of the
// tasks before it, even when a later task fails first; every later call gives it again. A
// failing producer's failure comes after the tasks it gave.
TEST(OrderedPipeline, TheFirstFailureInTaskOrderReachesTheConsumer) {
  auto make = [] {
    return [](int& task, Pipeline::Sink& sink) {
      if (task == 9) throw std::runtime_error("task 9");  // at once, before task 5 fails
      if (task == 5) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (int i = 0; i < 2; ++i) sink.put(std::make_unique<Item>(Item{task, i}));
      if (task == 5) throw std::runtime_error("task 5");
    };
  };
  for (unsigned threads : {0u, 1u, 4u}) {
    Pipeline pipeline(platform::Env::system(), StopToken(), {threads, 8}, count_to(100), make);
    std::unique_ptr<Item> item;
    for (int n = 0; n < 12; ++n) {
      ASSERT_TRUE(pipeline.next(&item));
      EXPECT_EQ(item->task, n / 2);
    }
    for (int again = 0; again < 2; ++again) {
      try {
        pipeline.next(&item);
        ADD_FAILURE() << "no failure";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 5");
      }
    }
  }
  auto failing = [next = 0](int* task) mutable {
    if (next == 3) throw std::runtime_error("producer");
    *task = next++;
    return true;
  };
  Pipeline pipeline(platform::Env::system(), StopToken(), {2, 4}, failing, pausing_worker(1));
  std::unique_ptr<Item> item;
  int taken = 0;
  try {
    while (pipeline.next(&item)) ++taken;
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "producer");
  }
  EXPECT_EQ(taken, 1 + 2 + 3);
}

// A stop request ends the consumer's wait with CancelledError, even while every worker is busy
// and no batch comes; a consumer that leaves early stops the workers, also those held back by
// the budget, and the producer is asked for no more.
TEST(OrderedPipeline, AStopOrAnEarlyExitEndsTheRun) {
  StopSource source;
  std::atomic<bool> release{false};
  auto make = [&] {
    return [&](int& task, Pipeline::Sink& sink) {
      while (task == 0 && !release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sink.put(std::make_unique<Item>(Item{task, 0}));
    };
  };
  {
    Pipeline pipeline(platform::Env::system(), source.token(), {3, 6}, count_to(100), make);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      source.request();
    });
    std::unique_ptr<Item> item;
    EXPECT_THROW(pipeline.next(&item), CancelledError);
    stopper.join();
    release = true;
  }
  std::atomic<int> produced{0};
  auto produce = [&, next = 0](int* task) mutable {
    ++produced;
    *task = next++;
    return true;  // endless
  };
  auto many = [] {
    return [](int& task, Pipeline::Sink& sink) {
      for (int i = 0; i < 1000; ++i) {
        if (!sink.put(std::make_unique<Item>(Item{task, i}), 100)) return;
      }
    };
  };
  {
    Pipeline pipeline(platform::Env::system(), StopToken(), {4, 8, 1000}, produce, many);
    std::unique_ptr<Item> item;
    for (int i = 0; i < 1500; ++i) ASSERT_TRUE(pipeline.next(&item));
    EXPECT_EQ(item->task, 1);
  }
  int after = produced.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(produced.load(), after);
  EXPECT_LE(after, 2 + 8);
}

// Threads the system refuses leave the work to those it started; with none, the consumer's
// own thread does every task, still in order.
TEST(OrderedPipeline, RefusedThreadsLeaveTheWorkToFewer) {
  for (int allowed : {0, 1, 2}) {
    SCOPED_TRACE(::testing::Message() << allowed << " threads allowed");
    RefusingEnv env(allowed);
    std::atomic<int> on_caller{0};
    const std::thread::id caller = std::this_thread::get_id();
    auto make = [&] {
      return [&](int& task, Pipeline::Sink& sink) {
        on_caller += std::this_thread::get_id() == caller;
        sink.put(std::make_unique<Item>(Item{task, 0}));
      };
    };
    Pipeline pipeline(env, StopToken(), {4, 8}, count_to(50), make);
    EXPECT_EQ(env.started, allowed);
    std::unique_ptr<Item> item;
    for (int t = 0; t < 50; ++t) {
      ASSERT_TRUE(pipeline.next(&item));
      EXPECT_EQ(item->task, t);
    }
    EXPECT_FALSE(pipeline.next(&item));
    EXPECT_EQ(on_caller.load(), allowed == 0 ? 50 : 0);
  }
}

// A worker may hold its task open and leave it to another thread, which hands the batch over
// and closes it later: the consumer still gets the batches, and a failure given at the close,
// in task order, and the worker's thread goes on to the next task meanwhile.
TEST(OrderedPipeline, AHeldTaskIsFinishedByAnotherThread) {
  std::vector<std::thread> finishers;
  Mutex mu;
  auto make = [&] {
    return [&](int& task, Pipeline::Sink& sink) {
      sink.hold();
      MutexLock lock(mu);
      finishers.emplace_back([task, sink]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds((20 - task) % 7));
        sink.put(std::make_unique<Item>(Item{task, 0}));
        sink.close(task == 15 ? std::make_exception_ptr(std::runtime_error("closed")) : nullptr);
      });
    };
  };
  {
    Pipeline pipeline(platform::Env::system(), StopToken(), {3, 6}, count_to(16), make);  // the last one fails
    std::unique_ptr<Item> item;
    for (int t = 0; t <= 15; ++t) {
      ASSERT_TRUE(pipeline.next(&item));
      EXPECT_EQ(item->task, t);
    }
    EXPECT_THROW(pipeline.next(&item), std::runtime_error);
    MutexLock lock(mu);
    for (std::thread& f : finishers) f.join();
  }
}

}  // namespace
}  // namespace quorvane
