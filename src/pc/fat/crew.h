// Threads made before their work is known. A fresh thread costs the mapping
// and first faults of its stack, and a dozen of them take milliseconds: a
// crew is made while something else still runs, and its threads wait until
// they are given the job.
//
//   pc::fat::Crew crew(8);              // the threads are being made
//   ... what the job needs is made ready ...
//   crew.start([&] { worker_loop(); }); // each thread runs it once
//   ... the caller's own share ...
//   crew.wait();                        // all have returned from it
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pc::fat {

class Crew {
 public:
  explicit Crew(unsigned threads);
  ~Crew();  // waits for a job still running, then the threads end
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  unsigned size() const { return unsigned(threads_.size()); }
  // Every thread runs `job` once. One job at a time: a job given before the
  // last one was waited for is waited for first.
  void start(std::function<void()> job);
  void wait();
  // No more jobs: the threads end on their own (after a job still running);
  // the destructor then only collects them.
  void dismiss();

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  unsigned round_ = 0;    // counts the jobs given
  unsigned running_ = 0;  // threads still in the current job
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pc::fat
