#include "platform/worker_thread.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

namespace strovane {

struct WorkerThread::Shared {
  QEventLoop* loop = nullptr;
  std::atomic_bool abandoned = false;
};

WorkerThread::WorkerThread(const QString& name, QObject* worker) : worker_(worker), shared_(std::make_shared<Shared>()) {
  std::promise<QThread*> started;
  std::future<QThread*> adopted = started.get_future();
  std::promise<void> ended;
  ended_ = ended.get_future();
  thread_ = std::thread([name, worker, shared = shared_, started = std::move(started), ended = std::move(ended)]() mutable {
    QEventLoop loop;
    shared->loop = &loop;
    QThread::currentThread()->setObjectName(name);
    started.set_value(QThread::currentThread());
    loop.exec();
    // Deleted here, on its own thread: its destructor closes what it holds (a database connection) where it was
    // opened. A worker its owner stopped waiting for is left as it is: the program is ending without it.
    if (!shared->abandoned)
      delete worker;
    ended.set_value();
  });
  worker->moveToThread(adopted.get());
}

WorkerThread::~WorkerThread() { stop(std::chrono::milliseconds(0)); }

bool WorkerThread::stop(std::chrono::milliseconds bound) {
  if (!thread_.joinable())
    return true;
  if (worker_) {
    // After every call queued before.
    QMetaObject::invokeMethod(worker_, [shared = shared_] { shared->loop->quit(); }, Qt::QueuedConnection);
    worker_ = nullptr;
  }
  if (ended_.wait_for(bound) == std::future_status::ready) {
    thread_.join();
    return true;
  }
  shared_->abandoned = true;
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
