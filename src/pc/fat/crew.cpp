#include "pc/fat/crew.h"

#include <utility>

namespace pc::fat {

Crew::Crew(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
}

Crew::~Crew() {
  dismiss();
  for (auto& t : threads_) t.join();
}

void Crew::dismiss() {
  wait();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
}

void Crew::start(std::function<void()> job) {
  wait();
  std::lock_guard lock(mutex_);
  job_ = std::move(job);
  running_ = size();
  ++round_;
  changed_.notify_all();
}

void Crew::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
}

void Crew::serve() {
  unsigned done = 0;  // the jobs this thread has run
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return ending_ || round_ != done; });
    if (round_ == done) return;  // ending, no job left
    done = round_;
    lock.unlock();
    job_();  // job_ stays while any thread runs it: start() waits for them
    lock.lock();
    if (--running_ == 0) changed_.notify_all();
  }
}

}  // namespace pc::fat
