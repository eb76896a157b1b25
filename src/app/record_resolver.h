#pragma once

#include "store/stored_record.h"

#include <QList>
#include <QObject>
#include <QString>

namespace strovane {

class RecordEditor;
class RecordStore;

// The window's word on a record whose result never arrived (unknown): the operator checked the unit on the bench
// that was writing it, and marks the record programmed (the unit holds it) or free (it does not), with what the check
// found. The store decides; its answer is the outcome the window shows under the record list, until the next word or
// another record file. No widget: the record list's menu and the reason dialog only forward to it.
class RecordResolver : public QObject {
  Q_OBJECT
 public:
  RecordResolver(RecordStore& store, const RecordEditor& records, QObject* parent = nullptr);

  // Record `number` (from 1) may be marked: the store has it unknown, and no word on it waits for the store's answer.
  bool resolvable(int number) const;
  // "Record 3 (Rack A3)", as the record file names it.
  QString recordName(int number) const;
  // Asks the store to mark record `number` of the batch open programmed or free because of `reason`; false, and
  // nothing asked, when the reason is empty. The store refuses a record that is not unknown (any more).
  bool mark(int number, bool programmed, const QString& reason);
  // "Record 3 (Rack A3) is marked free.", "Record 3 was not resolved: <why>"; empty before the first answer.
  const QString& outcome() const { return outcome_; }
  bool outcomeFailed() const { return failed_; }

 Q_SIGNALS:
  void outcomeChanged();

 private:
  void onResolved(const Resolution& resolution, const QString& problem);

  struct Asked {
    Resolution resolution;
    QString name;
  };

  RecordStore& store_;
  const RecordEditor& records_;
  QList<Asked> asked_;  // in the order asked, as the store answers
  QString outcome_;
  bool failed_ = false;
};

}  // namespace strovane
