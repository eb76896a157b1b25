#pragma once

#include "platform/clock.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <optional>

namespace strovane {

namespace ethernet {
struct DiscoveryReply;
struct StatusReply;
}  // namespace ethernet

// The state a module's bootloader last reported: running its application, or holding the module captured.
// An unknown state code changes neither (its codes are shown beside the state known before).
enum class BootState { Unknown, Running, Captured };

// Where a datagram to one module's bootloader goes: its identity (every bootloader datagram carries it), and the
// address and interface its answers come from (the group is reached out of that interface).
struct BootloaderTarget {
  QByteArray identity;
  QHostAddress address;
  int interfaceIndex = 0;  // 0: the way the routing table chooses
  bool known() const { return !identity.isEmpty(); }
};

// One Ethernet module as the watch knows it: its application's answers to discovery and its bootloader's answers
// to the status request. A module is known by the address its application answers from, and once its bootloader
// has answered, by the bootloader's identity: a bootloader may answer from an address of its own once it holds the
// module captured, or from a new one it was given, and it is the same module.
struct ModuleInfo {
  using TimePoint = Clock::Monotonic::time_point;

  QHostAddress address;
  QHostAddress bootloaderAddress;  // where its bootloader's latest answer came from; null until it has answered
  int interfaceIndex = 0;  // the interface its answers come in on (0: not known)
  QString pcAddress;       // this PC's address on that network
  // From discovery; empty until its application has answered.
  QString netbiosName;
  QString mac;
  // From the status answers; the identity is empty until its bootloader has answered.
  QByteArray bootloaderId;
  std::array<quint8, 4> bootloaderIp{};
  BootState bootState = BootState::Unknown;
  QStringList stateCodes;  // "4008", and for unknown states the latest few besides
  std::optional<TimePoint> discoveryHeard;
  std::optional<TimePoint> statusHeard;
  // Derived from the times above by EthernetModules::refresh().
  bool applicationAnswers = false;  // a discovery answer within the last second
  bool bootloaderAnswers = false;   // a status answer within the last second
  bool gone = false;                // nothing heard from it for GoneAfter
  // Another module present answers with the same bootloader identity: every bootloader datagram reaches both, so
  // neither can be captured, sent firmware or released alone.
  bool sharesIdentity = false;
  int statusRound = -1;    // the status round of its bootloader's latest answer
  int twinRounds = 0;      // rounds in which another module answered with its identity too ...
  int lastTwinRound = -1;  // ... and the latest of them

  BootloaderTarget target() const {
    return {bootloaderId, bootloaderAddress.isNull() ? address : bootloaderAddress, interfaceIndex};
  }
  bool captured() const { return bootloaderAnswers && bootState == BootState::Captured; }
  // Whether `given` names it: its address, NetBIOS name or MAC address (either case), or its Bootload ID.
  bool knownAs(const QString& given) const;
  // When it was last heard, by either exchange.
  std::optional<TimePoint> lastHeard() const;
  // The Bootload ID as the window shows it: the identity's two bytes, high byte first ("3412"); empty until known.
  QString bootloadId() const;
};

// The modules found on the network, in the order they were first heard, and the one the technician has chosen:
// the Ethernet frames show it, and capture, a new address, a transfer and release act on it alone. While nothing is
// chosen, or the chosen module is gone and exactly one other answers, that one is chosen by itself, so that with
// one module on the network nobody has to choose.
class EthernetModules {
 public:
  using TimePoint = ModuleInfo::TimePoint;
  // An exchange counts as answering while its last answer is younger than this.
  static constexpr std::chrono::milliseconds AnswersWithin{1000};
  // A module not heard for this long is marked gone.
  static constexpr std::chrono::milliseconds GoneAfter{3000};
  // Of an unknown state's codes, the status line keeps this many, the latest.
  static constexpr int KeptCodeGroups = 4;
  // A module asked for by name: those heard within ListenFor are the ones to choose from, and one named that has not
  // answered yet has FindTimeout in all.
  static constexpr std::chrono::milliseconds ListenFor{1500};
  static constexpr std::chrono::milliseconds FindTimeout{5000};

  const QList<ModuleInfo>& list() const { return modules_; }
  // The chosen module; none before the first has answered.
  const ModuleInfo* chosen() const;
  int chosenIndex() const { return chosen_; }
  // The technician chose entry `index` of the list.
  void choose(int index);

  // An answer of the module at `address`; the module is added when it is new. Returns its index.
  int discoveryAnswer(const QHostAddress& address, int interfaceIndex, const QString& pcAddress,
                      const ethernet::DiscoveryReply& reply, TimePoint now);
  int statusAnswer(const QHostAddress& address, int interfaceIndex, const QString& pcAddress,
                   const ethernet::StatusReply& reply, TimePoint now, int round = 0);
  // Recomputes who answers and who is gone; true when anything shown changed.
  bool refresh(TimePoint now);
  // The module present whose bootloader has this identity; null when none answers with it, or several do.
  const ModuleInfo* withIdentity(const QByteArray& identity) const;
  // The modules present that `given` names (its address, NetBIOS name, MAC or Bootload ID); every module present
  // when `given` is empty.
  QList<const ModuleInfo*> named(const QString& given) const;

 private:
  int find(const QHostAddress& address) const;
  int statusEntry(const QHostAddress& sender, const QByteArray& identity, int round) const;
  void markSharedIdentities();
  int sameIdentity(int index, int round);
  int entry(const QHostAddress& address, int interfaceIndex, const QString& pcAddress);
  void chooseByItself();

  // Two modules answer with one identity while they were heard together in a status round this few rounds ago.
  static constexpr int TwinRoundsKept = 6;

  QList<ModuleInfo> modules_;
  int chosen_ = -1;
  int round_ = -1;  // the status round of the latest answer
};

}  // namespace strovane
