/*
 * Drives a headless Chromium over its DevTools protocol. start() launches it in a process group of
 * its own with a private profile, reads the debugging port Chromium writes there, finds the page
 * target over HTTP and connects a WebSocket to it. send() numbers each command and lets events run
 * until the answer with that id arrives, which the message handler files; open(), evaluate(),
 * waitFor() and screenshot() all go through send(), so they need the connection start() made.
 */
#include "headless_browser.h"

#include "wait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <csignal>

#include <unistd.h>

using namespace std::chrono_literals;

namespace strovane::test {

HeadlessBrowser::HeadlessBrowser(QSize window) : window_(window) {
  // Answers carry their command's id and are kept under it until send() takes them; of the other
  // messages only the end of a page load is noted.
  connect(&page_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.contains(QStringLiteral("id")))
      answers_.insert(QString::number(message.value(QStringLiteral("id")).toInt()), message);
    else if (message.value(QStringLiteral("method")).toString() == QStringLiteral("Page.loadEventFired"))
      loaded_ = true;
  });
}

HeadlessBrowser::~HeadlessBrowser() {
  page_.abort();
  if (chromium_.state() != QProcess::NotRunning) {
    // Chromium's renderers and helpers are processes of its own group: all go with it, so that none outlives the
    // test or holds its profile folder.
    ::kill(-pid_t(chromium_.processId()), SIGKILL);
    chromium_.waitForFinished(5000);
  }
}

bool HeadlessBrowser::start(QString* problem) {
  chromium_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  // Standard output joins the test's own; standard error is discarded.
  chromium_.setStandardErrorFile(QProcess::nullDevice());
  // Runs in the child before Chromium starts, making it the leader of a group of its own, which
  // the destructor kills as one.
  chromium_.setChildProcessModifier([] { ::setpgid(0, 0); });
  // Port 0 lets Chromium choose a free port, which is why the port file is read below.
  chromium_.start(Program, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                            QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
                            QStringLiteral("--disable-background-networking"), QStringLiteral("--hide-scrollbars"),
                            QStringLiteral("--disable-breakpad"), QStringLiteral("--disable-crash-reporter"),
                            QStringLiteral("--remote-debugging-port=0"), QStringLiteral("--remote-allow-origins=*"),
                            QStringLiteral("--user-data-dir=") + profile_.path(),
                            QStringLiteral("--window-size=%1,%2").arg(window_.width()).arg(window_.height()),
                            QStringLiteral("about:blank")});
  if (!chromium_.waitForStarted(10000)) {
    *problem = QStringLiteral("chromium does not start: ") + chromium_.errorString();
    return false;
  }
  // Chromium writes the port it listens on, once it does, into its profile.
  const QString portFile = QDir(profile_.path()).filePath(QStringLiteral("DevToolsActivePort"));
  // The timer only wakes waitUntil every 50 ms to look at the file again; the wait ends once the
  // file holds bytes, or after 30 s.
  QTimer tick;
  tick.start(50);
  waitUntil(&tick, &QTimer::timeout, [&] { return QFile(portFile).size() > 0; }, 30s);
  QFile file(portFile);
  if (!file.open(QIODevice::ReadOnly)) {
    *problem = QStringLiteral("chromium did not say where its DevTools listen");
    return false;
  }
  // Only the first line, the port, is read.
  const QString port = QString::fromLatin1(file.readLine().trimmed());
  QNetworkAccessManager network;
  // Declared after the manager, the reply is destroyed before it.
  std::unique_ptr<QNetworkReply> list(
      network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port)))));
  waitUntil(list.get(), &QNetworkReply::finished, [&] { return list->isFinished(); }, 10s);
  QString pageUrl;
  // With several page targets the last listed wins; a failed or unreadable reply parses as an
  // empty array and leaves no URL.
  for (const QJsonValue& target : QJsonDocument::fromJson(list->readAll()).array())
    if (target[QStringLiteral("type")].toString() == QStringLiteral("page"))
      pageUrl = target[QStringLiteral("webSocketDebuggerUrl")].toString();
  if (pageUrl.isEmpty()) {
    *problem = QStringLiteral("chromium shows no page to drive");
    return false;
  }
  page_.open(QUrl(pageUrl));
  waitUntil(&page_, &QWebSocket::stateChanged, [&] { return page_.state() == QAbstractSocket::ConnectedState; }, 10s);
  // Page.enable makes Chromium send page events, among them the load event open() waits for.
  if (page_.state() != QAbstractSocket::ConnectedState || !send(QStringLiteral("Page.enable"))) {
    *problem = QStringLiteral("cannot talk to chromium's page: ") + page_.errorString();
    return false;
  }
  return true;
}

std::optional<QJsonObject> HeadlessBrowser::send(const QString& method, const QJsonObject& params,
                                                 std::chrono::milliseconds timeout) {
  // Ids count up from 1; the decimal text is the key under which the handler files the answer.
  const QString id = QString::number(++lastId_);
  page_.sendTextMessage(QString::fromUtf8(
      QJsonDocument(QJsonObject{{QStringLiteral("id"), lastId_}, {QStringLiteral("method"), method},
                                {QStringLiteral("params"), params}})
          .toJson(QJsonDocument::Compact)));
  if (!waitUntil(&page_, &QWebSocket::textMessageReceived, [&] { return answers_.contains(id); }, timeout))
    return std::nullopt;
  const QJsonObject answer = answers_.take(id).toObject();
  // An error answer and a timeout both give nullopt.
  if (answer.contains(QStringLiteral("error")))
    return std::nullopt;
  return answer.value(QStringLiteral("result")).toObject();
}

bool HeadlessBrowser::open(const QUrl& url) {
  // Cleared before navigating, so that an earlier page's load event cannot end this wait.
  loaded_ = false;
  if (!send(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url.toString()}}))
    return false;
  return waitUntil(&page_, &QWebSocket::textMessageReceived, [&] { return loaded_; }, 20s);
}

std::optional<QJsonValue> HeadlessBrowser::evaluate(const QString& expression) {
  // returnByValue makes Chromium send the value itself rather than a handle to it; awaitPromise
  // makes a promise answer with what it resolves to.
  const auto result = send(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                                {QStringLiteral("returnByValue"), true},
                                                                {QStringLiteral("awaitPromise"), true}});
  // A thrown exception comes as exceptionDetails in an answer without error, and counts as no
  // value.
  if (!result || result->contains(QStringLiteral("exceptionDetails")))
    return std::nullopt;
  return result->value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

bool HeadlessBrowser::waitFor(const QString& expression, std::chrono::milliseconds timeout) {
  QTimer tick;
  tick.start(100);
  // The expression is evaluated every 100 ms until it yields true; no value, or one that is not
  // true, counts as false.
  return waitUntil(&tick, &QTimer::timeout, [&] {
    const auto value = evaluate(expression);
    return value && value->toBool();
  }, timeout);
}

QByteArray HeadlessBrowser::screenshot() {
  const auto shot = send(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}});
  // The image comes as base64 PNG under data; a failed capture gives an empty array.
  return shot ? QByteArray::fromBase64(shot->value(QStringLiteral("data")).toString().toLatin1()) : QByteArray();
}

}  // namespace strovane::test

#include "moc_headless_browser.cpp"
