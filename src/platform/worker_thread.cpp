#include "platform/worker_thread.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

namespace strovane {

WorkerThread::WorkerThread(const QString& name, QObject* worker) : worker_(worker) {
  std::promise<QThread*> started;
  std::future<QThread*> adopted = started.get_future();
  std::promise<void> ended;
  ended_ = ended.get_future();
  thread_ = std::thread([name, worker, started = std::move(started), ended = std::move(ended)]() mutable {
    QEventLoop loop;
    QThread::currentThread()->setObjectName(name);
    // The loop ends when the worker asks it to (stop() queues that to the worker, behind the work before it).
    QObject::connect(worker, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::DirectConnection);
    started.set_value(QThread::currentThread());
    loop.exec();
    ended.set_value();
  });
  worker->moveToThread(adopted.get());
}

WorkerThread::~WorkerThread() { stop(std::chrono::milliseconds(0)); }

bool WorkerThread::stop(std::chrono::milliseconds bound) {
  if (!thread_.joinable())
    return true;
  if (worker_) {
    // Deleted on its own thread, after every call queued before: its destructor closes what it holds there.
    QMetaObject::invokeMethod(worker_, [worker = worker_] { delete worker; }, Qt::QueuedConnection);
    worker_ = nullptr;
  }
  if (ended_.wait_for(bound) == std::future_status::ready) {
    thread_.join();
    return true;
  }
  thread_.detach();  // ends with the program
  return false;
}

void AnswerChannel::post(std::function<void()> answer) {
  const std::lock_guard lock(mutex_);
  if (target_)
    QMetaObject::invokeMethod(target_, std::move(answer), Qt::QueuedConnection);
}

void AnswerChannel::unbind() {
  const std::lock_guard lock(mutex_);
  target_ = nullptr;
}

}  // namespace strovane
