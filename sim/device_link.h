#pragma once

#include <QString>

namespace strovane::sim {

// A symbolic link with a fixed name to the pseudo-terminal device, whose own name the system chooses.
// A link left over from an earlier run is replaced; the link is removed again on destruction.
class DeviceLink {
 public:
  DeviceLink() = default;
  ~DeviceLink() { remove(); }
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // False with errorString() when the path exists and is not a symbolic link, or cannot be made.
  bool make(const QString& linkPath, const QString& target);
  void remove();
  QString path() const { return path_; }
  QString errorString() const { return error_; }

 private:
  QString path_;
  QString error_;
};

}  // namespace strovane::sim
