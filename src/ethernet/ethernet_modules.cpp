#include "ethernet/ethernet_modules.h"

#include "bytes/byte_text.h"
#include "bytes/byte_values.h"
#include "ethernet/datagrams.h"
#include "ethernet/ethernet_protocol.h"

namespace strovane {

namespace {
// A module gone this long is forgotten, unless it is the chosen one: a long day on a busy network does not fill the
// list with every module that ever answered.
constexpr std::chrono::seconds ForgetAfter{60};
constexpr std::chrono::milliseconds TimerSlack{50};

bool younger(const std::optional<ModuleInfo::TimePoint>& heard, ModuleInfo::TimePoint now, std::chrono::milliseconds age) {
  return heard && now - *heard < age;
}

}  // namespace

std::optional<ModuleInfo::TimePoint> ModuleInfo::lastHeard() const {
  if (!discoveryHeard)
    return statusHeard;
  if (!statusHeard)
    return discoveryHeard;
  return std::max(*discoveryHeard, *statusHeard);
}

QString ModuleInfo::bootloadId() const {
  return bootloaderId.size() >= 2 ? hexDigits(bytes({quint8(bootloaderId[1]), quint8(bootloaderId[0])})) : QString();
}

bool ModuleInfo::knownAs(const QString& given) const {
  const QString name = netbiosName.trimmed();
  return address.toString() == given || (!bootloaderAddress.isNull() && bootloaderAddress.toString() == given) ||
         (!name.isEmpty() && name.compare(given, Qt::CaseInsensitive) == 0) ||
         (!mac.isEmpty() && mac.compare(given, Qt::CaseInsensitive) == 0) ||
         (!bootloaderId.isEmpty() && bootloadId().compare(given, Qt::CaseInsensitive) == 0);
}

const ModuleInfo* EthernetModules::chosen() const { return chosen_ >= 0 ? &modules_[chosen_] : nullptr; }

void EthernetModules::choose(int index) {
  if (index >= 0 && index < modules_.size())
    chosen_ = index;
}

int EthernetModules::find(const QHostAddress& address) const {
  for (qsizetype i = 0; i < modules_.size(); ++i)
    if (modules_[i].address == address)
      return int(i);
  return -1;
}

int EthernetModules::entry(const QHostAddress& address, int interfaceIndex, const QString& pcAddress) {
  int i = find(address);
  if (i < 0) {
    modules_.append(ModuleInfo{});
    i = int(modules_.size() - 1);
    modules_[i].address = address;
  }
  ModuleInfo& m = modules_[i];
  m.interfaceIndex = interfaceIndex;
  m.pcAddress = pcAddress;
  m.gone = false;
  return i;
}

int EthernetModules::discoveryAnswer(const QHostAddress& address, int interfaceIndex, const QString& pcAddress,
                                     const ethernet::DiscoveryReply& reply, TimePoint now) {
  // A module given a new address answers from there once its application runs again: the same module.
  if (find(address) < 0)
    for (ModuleInfo& m : modules_)
      if (m.bootloaderAddress == address && !younger(m.discoveryHeard, now, AnswersWithin)) {
        m.address = address;
        break;
      }
  const int i = entry(address, interfaceIndex, pcAddress);
  ModuleInfo& m = modules_[i];
  m.netbiosName = reply.netbiosName;
  m.mac = reply.mac;
  m.discoveryHeard = now;
  m.applicationAnswers = true;
  chooseByItself();
  return i;
}

// Whose answer a status answer is: the module whose bootloader answered from that address last, or whose application
// answers from it; failing both, the one module whose bootloader has that identity (it answers from an address of its
// own now); failing that, a new one.
int EthernetModules::statusEntry(const QHostAddress& sender, const QByteArray& identity, int round) const {
  for (qsizetype i = 0; i < modules_.size(); ++i)
    if (modules_[i].bootloaderAddress == sender)
      return int(i);
  if (const int i = find(sender); i >= 0)
    return i;
  // One that has answered this round already, from elsewhere, is another module with the same identity.
  int found = -1;
  for (qsizetype i = 0; i < modules_.size(); ++i)
    if (!modules_[i].gone && modules_[i].bootloaderId == identity) {
      if (found >= 0 || modules_[i].statusRound == round)
        return -1;
      found = int(i);
    }
  return found;
}

int EthernetModules::statusAnswer(const QHostAddress& address, int interfaceIndex, const QString& pcAddress,
                                  const ethernet::StatusReply& reply, TimePoint now, int round) {
  int i = statusEntry(address, reply.identity, round);
  if (i < 0)
    i = entry(address, interfaceIndex, pcAddress);
  ModuleInfo& m = modules_[i];
  m.bootloaderAddress = address;
  m.interfaceIndex = interfaceIndex;
  m.pcAddress = pcAddress;
  m.gone = false;
  m.bootloaderId = reply.identity;
  m.bootloaderIp = reply.ipv4;
  if (reply.state == ethernet::reply::Running || reply.state == ethernet::reply::Captured) {
    m.bootState = reply.state == ethernet::reply::Running ? BootState::Running : BootState::Captured;
    m.stateCodes.clear();
  }
  // An unknown state adds its codes to what the line shows; only the latest few are kept, or the line would grow
  // twice a second for as long as the module answers so.
  m.stateCodes.append(hexDigits(bytes({reply.state, reply.code})));
  if (m.stateCodes.size() > KeptCodeGroups)
    m.stateCodes.removeFirst();
  m.statusHeard = now;
  m.bootloaderAnswers = true;
  m.statusRound = round;
  round_ = round;
  i = sameIdentity(i, round);
  markSharedIdentities();
  chooseByItself();
  return i;
}

// Other entries with this bootloader's identity: one that answered in this same status round is another module with
// the same identity; one silent for a round or more is this module, heard before at another address (its bootloader
// captured, or run before this program started), and the one entry keeps what both knew.
int EthernetModules::sameIdentity(int index, int round) {
  const QByteArray identity = modules_[index].bootloaderId;
  for (qsizetype j = modules_.size() - 1; j >= 0; --j) {
    ModuleInfo& other = modules_[j];
    if (j == index || identity.isEmpty() || other.bootloaderId != identity)
      continue;
    if (other.statusRound == round) {
      for (ModuleInfo* twin : {&other, &modules_[index]})
        if (twin->lastTwinRound != round) {
          twin->lastTwinRound = round;
          ++twin->twinRounds;
        }
      continue;
    }
    if (other.statusRound >= round - 1)
      continue;  // it may yet answer this round
    ModuleInfo& m = modules_[index];
    if (m.netbiosName.isEmpty() && !other.netbiosName.isEmpty() && !m.applicationAnswers) {
      m.netbiosName = other.netbiosName;
      m.mac = other.mac;
      m.address = other.address;
    }
    if (chosen_ == j)
      chosen_ = index;
    modules_.removeAt(j);
    if (chosen_ > j)
      --chosen_;
    if (index > j)
      --index;
  }
  return index;
}

bool EthernetModules::refresh(TimePoint now) {
  bool changed = false;
  for (qsizetype i = modules_.size() - 1; i >= 0; --i) {
    ModuleInfo& m = modules_[i];
    // A clear timer restarted by an answer may fire a moment before its second is up by this clock.
    const bool application = younger(m.discoveryHeard, now, AnswersWithin - TimerSlack);
    const bool bootloader = younger(m.statusHeard, now, AnswersWithin - TimerSlack);
    const bool gone = !younger(m.lastHeard(), now, GoneAfter);
    if (!bootloader && m.bootloaderAnswers) {
      m.bootState = BootState::Unknown;
      m.stateCodes.clear();
    }
    changed = changed || application != m.applicationAnswers || bootloader != m.bootloaderAnswers || gone != m.gone;
    m.applicationAnswers = application;
    m.bootloaderAnswers = bootloader;
    m.gone = gone;
    if (i != chosen_ && !younger(m.lastHeard(), now, ForgetAfter)) {
      modules_.removeAt(i);
      if (chosen_ > i)
        --chosen_;
      changed = true;
    }
  }
  markSharedIdentities();
  const int before = chosen_;
  chooseByItself();
  return changed || chosen_ != before;
}

void EthernetModules::markSharedIdentities() {
  for (ModuleInfo& m : modules_) {
    m.sharesIdentity = false;
    if (m.gone || m.bootloaderId.isEmpty())
      continue;
    // Heard twice together lately, not once: a bootloader captured between two copies of one round's request
    // (it goes out of every interface) answers from two addresses in that round.
    m.sharesIdentity = m.twinRounds >= 2 && round_ - m.lastTwinRound <= TwinRoundsKept;
  }
}

const ModuleInfo* EthernetModules::withIdentity(const QByteArray& identity) const {
  const ModuleInfo* found = nullptr;
  for (const ModuleInfo& m : modules_)
    if (!m.gone && !identity.isEmpty() && m.bootloaderId == identity) {
      if (m.sharesIdentity)
        return nullptr;
      if (!found || m.statusRound > found->statusRound)
        found = &m;  // the address it answers from now
    }
  return found;
}

QList<const ModuleInfo*> EthernetModules::named(const QString& given) const {
  QList<const ModuleInfo*> found;
  for (const ModuleInfo& m : modules_)
    if (!m.gone && (given.isEmpty() || m.knownAs(given)))
      found.append(&m);
  return found;
}

void EthernetModules::chooseByItself() {
  int present = -1;
  int count = 0;
  for (qsizetype i = 0; i < modules_.size(); ++i)
    if (!modules_[i].gone) {
      ++count;
      if (present < 0)
        present = int(i);
    }
  if (chosen_ < 0 ? present >= 0 : modules_[chosen_].gone && count == 1)
    chosen_ = present;
}

}  // namespace strovane
