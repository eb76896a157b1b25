#pragma once

#include "store/line_report.h"

#include <QJsonObject>

namespace strovane {

// The line's figures for its page, camelCase, every time in ms since the epoch, a ratio null while no record has
// run. Record fields are plain strings: escaping them is the page's work. Nothing of the store's address or
// credentials is in the report, so nothing of them can reach the page.
QJsonObject toJson(const LineReport& report);
QJsonObject toJson(const BatchList& list);
QJsonObject toJson(const LineResult& result);
// {"results": [...]}: a batch's last results, narrowed.
QJsonObject toJson(const QList<LineResult>& results);

}  // namespace strovane
