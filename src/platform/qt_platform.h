#pragma once

#include "platform/platform.h"

#include <QString>

#include <memory>

namespace strovane {

// Parts of a platform that come from elsewhere: a test's fakes, a benchmark's port list. Whatever is not given is
// Qt's own.
struct PlatformParts {
  SerialPort* serialPort = nullptr;
  PortCatalog* portCatalog = nullptr;
  UdpFactory* udp = nullptr;
  NetworkInterfaces* network = nullptr;
  TimerFactory* timers = nullptr;
  Clock* clock = nullptr;
  Pause* pause = nullptr;
};

// Where firmware images are looked for, in order.
struct ImageFolderSettings {
  QString applicationFolder;   // the program's own folder; empty: the working folder
  QString userFirmwareFolder;  // empty: none

  // An installed program's: its own folder, then ~/.local/share/Strovane/Bootload/firmware on Linux.
  static ImageFolderSettings installed();
};

// The one way a platform is built: the program's own (Qt's implementations throughout), a benchmark's or a test's
// (some parts or all of them given). The dialogs are always handed in, since only a window has any. Owns the Qt
// parts it makes; the platform it gives refers to them, so it lives as long as this does.
class QtPlatform {
 public:
  explicit QtPlatform(Dialogs& dialogs, const PlatformParts& given = {},
                      const ImageFolderSettings& folders = ImageFolderSettings::installed());
  ~QtPlatform();
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;

  Platform& platform() { return *platform_; }

 private:
  std::unique_ptr<SerialPort> serialPort_;
  std::unique_ptr<PortCatalog> portCatalog_;
  std::unique_ptr<UdpFactory> udp_;
  std::unique_ptr<NetworkInterfaces> network_;
  std::unique_ptr<TimerFactory> timers_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Pause> pause_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace strovane
