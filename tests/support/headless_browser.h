#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <optional>

namespace strovane::test {

// Debian's chromium, headless, driven over its DevTools protocol (JSON on a WebSocket, Qt's own): it opens a page,
// runs a script in it and hands back the value, and takes a picture of it. Each browser has a profile of its own in a
// temporary folder, and is killed when it goes. The waits are the test's own: each is bounded.
class HeadlessBrowser : public QObject {
  Q_OBJECT
 public:
  static inline const QString Program = QStringLiteral("/usr/bin/chromium");

  explicit HeadlessBrowser(QSize window = {1920, 1080});
  ~HeadlessBrowser() override;

  // Starts chromium and connects to its page; false with `problem` when it cannot.
  bool start(QString* problem);
  // Opens `url` and waits for it to load.
  bool open(const QUrl& url);
  // The value of `expression` in the page (a promise is awaited); none when it threw or the browser did not answer.
  std::optional<QJsonValue> evaluate(const QString& expression);
  // Waits until `expression` is true in the page, asking every 100 ms.
  bool waitFor(const QString& expression, std::chrono::milliseconds timeout);
  // The page as it is drawn, as PNG.
  QByteArray screenshot();

 private:
  std::optional<QJsonObject> send(const QString& method, const QJsonObject& params = {},
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

  QSize window_;
  QTemporaryDir profile_;
  QProcess chromium_;
  QWebSocket page_;
  int lastId_ = 0;
  QJsonObject answers_;  // by id, as they come
  bool loaded_ = false;
};

}  // namespace strovane::test
