#pragma once

#include <QObject>
#include <QString>

namespace strovane {

// The serial diagnostic line of the window: the last byte received, each good payload, the block length
// of an upload, and problems with the port.
class DiagnosticLine : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  const QString& text() const { return text_; }
  void set(const QString& text) {
    if (text == text_)
      return;
    text_ = text;
    Q_EMIT changed(text_);
  }

 Q_SIGNALS:
  void changed(const QString& text);

 private:
  QString text_ = QStringLiteral("Label2");
};

}  // namespace strovane
