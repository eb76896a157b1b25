#pragma once

#include "ethernet/module_update.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

namespace strovane {

class EthernetMonitor;
class UdpEndpoint;

// A whole rack's Ethernet modules updated in one go, held once for both faces: the modules are found (every one
// that answers, or those named), then each is captured, sent the image and released, `parallel` at a time, the
// transfers sharing the one program socket (ModuleUpdate, each on a transfer of its own). A module that falls silent
// mid-transfer is tried once more from the start; the others go on whatever one of them does. The Ethernet watch must
// be running.
class RackUpdate : public QObject {
  Q_OBJECT
 public:
  static constexpr int DefaultParallel = 4;
  static constexpr int MostParallel = 32;

  struct Request {
    QStringList modules;  // addresses, NetBIOS names, MACs or Bootload IDs; empty: every module that answers
    QByteArray image;     // one EthernetTransfer::checkImage() has accepted
    int parallel = DefaultParallel;
  };

  RackUpdate(EthernetMonitor& monitor, UdpEndpoint& programSocket, TimerFactory& timers, const Clock& clock,
             QObject* parent = nullptr);
  ~RackUpdate() override;

  // Starts a run; false (nothing done) while one runs. The modules of the run before are kept until then.
  bool start(const Request& request);
  // Stops every transfer where it stands; modules not begun are not begun. finished() follows at once.
  void interrupt();
  bool running() const { return running_; }
  // Whether the modules of this run are known yet (they are being listened for until then).
  bool listed() const { return listed_; }

  int count() const { return int(updates_.size()); }
  const ModuleUpdateState& module(int index) const { return updates_[size_t(index)].update->state(); }
  int succeeded() const;
  bool interrupted() const { return interrupted_; }
  // The modules that ended with their bootloader holding them captured.
  QList<ModuleUpdateState> leftCaptured() const;
  // Modules whose update has ended, and how many go at a time.
  int ended() const;
  int parallel() const { return request_.parallel; }
  std::chrono::milliseconds took() const { return took_; }
  // The latest result of the module at `address` in any run so far, for the module selector; null when none.
  const ModuleUpdateState* lastResult(const QHostAddress& address) const;

 Q_SIGNALS:
  // A new run has dropped the modules of the one before; its own are listed by modulesListed().
  void started();
  // The modules of the run are known (none, when nothing answered).
  void modulesListed();
  void moduleChanged(int index);
  void moduleFinished(int index);
  void finished();

 private:
  void onListened();
  void list(bool finalList);
  void add(ModuleUpdateState state);
  void launch();
  void onModuleFinished(int index);
  void finish();

  // A module's update and the transfer it sends on.
  struct Slot {
    std::unique_ptr<EthernetTransfer> transfer;
    std::unique_ptr<ModuleUpdate> update;
  };

  EthernetMonitor& monitor_;
  UdpEndpoint& programSocket_;
  TimerFactory& timers_;
  const Clock& clock_;
  std::unique_ptr<Timer> listenTimer_;
  Request request_;
  std::vector<Slot> updates_;
  QHash<QString, ModuleUpdateState> lastResults_;  // by address
  std::chrono::milliseconds listened_{0};
  Clock::Monotonic::time_point startedAt_;
  std::chrono::milliseconds took_{0};
  int next_ = 0;  // the next module to begin
  bool running_ = false;
  bool listed_ = false;
  bool interrupted_ = false;
};

}  // namespace strovane
