#pragma once

#include "production/record_check.h"

#include <QJsonArray>
#include <QStringList>

namespace strovane::cli {

// A checked record's failing fields, as the record editor's grid shows them: "Instance: >16 chars".
QStringList failingFields(const production::RecordCheck& check);
// The same as JSON: [{"field": "Instance", "status": ">16 chars"}, ...].
QJsonArray failingFieldsJson(const production::RecordCheck& check);

}  // namespace strovane::cli
