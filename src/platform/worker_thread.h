#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

class QThread;

namespace strovane {

// A thread of its own with a Qt event loop, for one worker object whose work may block on something outside the
// process (a database server, a disk): the worker is moved onto it, work reaches it as queued calls, and it is
// deleted on its own thread when the loop ends. stop() quits the loop once the calls queued before have run and waits
// for the thread to end, within a bound: a thread that has not ended by then is left to end with the program (its
// worker not deleted), and the caller goes on. A thread that ended is joined, so its thread-local state is freed too
// (OpenSSL keeps some for libpq), which QThread::wait() does not wait for.
class WorkerThread {
 public:
  // Starts the thread (named `name` in a debugger) and moves `worker` onto it.
  WorkerThread(const QString& name, QObject* worker);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Quits once what is queued has run; true when the thread ended within `bound`. Later calls change nothing.
  bool stop(std::chrono::milliseconds bound);
  bool running() const { return thread_.joinable(); }

 private:
  struct Shared;  // with the thread, which may outlive this object

  QObject* worker_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::future<void> ended_;
};

// How a worker's answers reach the object that asked, on the asker's thread: post() queues a call to the target, or
// drops it once the target has gone (unbind()), so that a worker left running past its owner never calls into freed
// memory. Shared between the owner and the worker's calls.
class AnswerChannel {
 public:
  explicit AnswerChannel(QObject* target) : target_(target) {}
  void post(std::function<void()> answer);
  void unbind();

 private:
  std::mutex mutex_;
  QObject* target_;
};

}  // namespace strovane
