/*
 * Turns the line's figures into the JSON objects the line's page reads. The public toJson
 * overloads each build one object: the report, a page of the batch list, one result, or a list of
 * results. They share the helpers in the anonymous namespace: the report nests batch figures,
 * which nest bench figures, record counts and results, and the batch list reuses the record
 * counts. A value that is absent (a ratio with no runs, no claim, no last result, no target) is
 * written as a JSON null. The alarm fields that do not apply are left out instead.
 */
#include "store/line_report_json.h"

#include <QJsonArray>

namespace strovane {

namespace {

// Gives the number when the Yield ratio exists and null while no record has run, so the page can
// tell "no data" from a ratio of 0.
QJsonValue ratio(std::optional<double> value) { return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null); }

// A bench's figures within one batch. The first-pass ratio is worked out here rather than taken
// from Yield: 3 programmed of 4 first runs gives 0.75, and 0 first runs gives null instead of a
// division by zero.
QJsonObject toJson(const BenchFigures& b) {
  QJsonArray series;
  // Copied in order. Entry i counts the units of the i-th BucketLength after the line's midnight,
  // which the report's top level gives as dayStartMs and bucketMs.
  for (const int n : b.perTenMinutes)
    series.append(n);
  QJsonObject o{{QStringLiteral("name"), b.name},
                {QStringLiteral("state"), benchStateName(b.state)},
                {QStringLiteral("lastSeenMs"), b.lastSeenMs},
                {QStringLiteral("lastHour"), b.lastHour},
                {QStringLiteral("today"), b.today},
                {QStringLiteral("firstPass"), QJsonObject{{QStringLiteral("runs"), b.firstRuns},
                                                          {QStringLiteral("programmed"), b.firstPass},
                                                          {QStringLiteral("ratio"), b.firstRuns > 0
                                                                                        ? QJsonValue(double(b.firstPass) / b.firstRuns)
                                                                                        : QJsonValue(QJsonValue::Null)}}},
                {QStringLiteral("perTenMinutes"), series}};
  // A claimedNumber of 0 means no live claim, so the whole claim is null rather than an object
  // with record 0.
  o.insert(QStringLiteral("claim"), b.claimedNumber > 0 ? QJsonValue(QJsonObject{{QStringLiteral("record"), b.claimedNumber},
                                                                              {QStringLiteral("sinceMs"), b.claimedSinceMs}})
                                                        : QJsonValue(QJsonValue::Null));
  // Only the number, result and time of the bench's last run go here. The full LineResult of
  // recent runs goes to the batch's lastResults.
  o.insert(QStringLiteral("lastResult"),
           b.lastResult ? QJsonValue(QJsonObject{{QStringLiteral("record"), b.lastResult->number},
                                                 {QStringLiteral("result"), b.lastResult->result},
                                                 {QStringLiteral("finishedMs"), b.lastResult->finishedMs}})
                        : QJsonValue(QJsonValue::Null));
  return o;
}

// The same six counts serve both a batch's full figures and each row of the batch list.
QJsonObject toJson(const RecordCounts& c) {
  return {{QStringLiteral("programmed"), c.programmed}, {QStringLiteral("inProgress"), c.inProgress},
          {QStringLiteral("failed"), c.failed},         {QStringLiteral("unknown"), c.unknown},
          {QStringLiteral("partlyWritten"), c.partlyWritten}, {QStringLiteral("free"), c.free}};
}

// One batch, with its benches, failure tallies and last results turned into arrays in the order
// the reader gave them.
QJsonObject toJson(const BatchFigures& f) {
  QJsonArray benches, steps, texts, last;
  for (const BenchFigures& b : f.benches)
    benches.append(toJson(b));
  for (const StepCount& s : f.failuresByStep)
    steps.append(QJsonObject{{QStringLiteral("step"), s.step}, {QStringLiteral("count"), s.count}});
  for (const TextCount& t : f.failuresByText)
    texts.append(QJsonObject{{QStringLiteral("text"), t.text}, {QStringLiteral("count"), t.count}});
  for (const LineResult& r : f.lastResults)
    last.append(toJson(r));
  // The target is null unless isSet(). Inside it, a perHour or dueMs of 0 becomes QJsonValue(),
  // which is null. So perHour 0 with a due time gives {"perHour": null, "dueMs": ...}.
  return {{QStringLiteral("batch"), f.batch},
          {QStringLiteral("fileName"), f.fileName},
          {QStringLiteral("recordCount"), f.recordCount},
          {QStringLiteral("registeredMs"), f.registeredMs},
          {QStringLiteral("records"), toJson(f.records)},
          {QStringLiteral("target"), f.target.isSet()
                                         ? QJsonValue(QJsonObject{{QStringLiteral("perHour"), f.target.perHour ? QJsonValue(f.target.perHour) : QJsonValue()},
                                                                  {QStringLiteral("dueMs"), f.target.dueMs ? QJsonValue(f.target.dueMs) : QJsonValue()},
                                                                  {QStringLiteral("by"), f.target.by},
                                                                  {QStringLiteral("setMs"), f.target.setMs}})
                                         : QJsonValue(QJsonValue::Null)},
          {QStringLiteral("yield"), QJsonObject{{QStringLiteral("records"), f.yield.records},
                                                {QStringLiteral("firstPass"), f.yield.firstPass},
                                                {QStringLiteral("programmed"), f.yield.programmed},
                                                {QStringLiteral("firstPassRatio"), ratio(f.yield.firstPassRatio())},
                                                {QStringLiteral("finalRatio"), ratio(f.yield.finalRatio())}}},
          {QStringLiteral("rework"), QJsonObject{{QStringLiteral("runs"), f.reworkRuns},
                                                 {QStringLiteral("programmed"), f.reworkProgrammed}}},
          {QStringLiteral("benches"), benches},
          {QStringLiteral("failuresByStep"), steps},
          {QStringLiteral("failuresByText"), texts},
          {QStringLiteral("lastResults"), last}};
}

}  // namespace

// Every field of the result is written, with its number under "record". The report's lastResults
// and the narrowed result list both use this overload.
QJsonObject toJson(const LineResult& r) {
  return {{QStringLiteral("record"), r.number},
          {QStringLiteral("instance"), r.instance},
          {QStringLiteral("bench"), r.bench},
          {QStringLiteral("finishedMs"), r.finishedMs},
          {QStringLiteral("result"), r.result},
          {QStringLiteral("rework"), r.rework},
          {QStringLiteral("conflict"), r.conflict},
          {QStringLiteral("relaySerial"), r.relaySerial},
          {QStringLiteral("displaySerial"), r.displaySerial},
          {QStringLiteral("humanSerial"), r.humanSerial},
          {QStringLiteral("step"), r.step},
          {QStringLiteral("text"), r.text}};
}

// The whole line's page in one object: the moment read and the line's day, the alarms, the
// stations, and the batches.
QJsonObject toJson(const LineReport& report) {
  QJsonArray alarms;
  for (const Alarm& a : report.alarms) {
    QJsonObject alarm{{QStringLiteral("kind"), alarmKindName(a.kind)}, {QStringLiteral("bench"), a.bench},
                      {QStringLiteral("sinceMs"), a.sinceMs}};
    // A BenchUnreachable alarm has no batch, so the batch and fileName keys are left out rather
    // than sent as empty strings.
    if (!a.batch.isEmpty()) {
      alarm.insert(QStringLiteral("batch"), a.batch);
      alarm.insert(QStringLiteral("fileName"), a.fileName);
    }
    // A record of 0 means the alarm is about no particular record, so the key is left out.
    if (a.record > 0)
      alarm.insert(QStringLiteral("record"), a.record);
    alarms.append(alarm);
  }
  QJsonArray batches;
  for (const BatchFigures& f : report.batches)
    batches.append(toJson(f));
  QJsonArray stations;
  for (const StationFigures& station : report.stations) {
    // Each slot keeps the station's order. Its fileName is empty when the store has no batch of
    // that id.
    QJsonArray slots;
    for (const SlotFigures& s : station.slots)
      slots.append(QJsonObject{{QStringLiteral("port"), s.slot.port},
                               {QStringLiteral("state"), s.slot.state},
                               {QStringLiteral("batch"), s.slot.batch},
                               {QStringLiteral("fileName"), s.fileName},
                               {QStringLiteral("record"), s.slot.record},
                               {QStringLiteral("instance"), s.slot.instance},
                               {QStringLiteral("relaySerial"), s.slot.relaySerial},
                               {QStringLiteral("step"), s.slot.step},
                               {QStringLiteral("text"), s.slot.text},
                               {QStringLiteral("sinceMs"), s.sinceMs}});
    stations.append(QJsonObject{{QStringLiteral("bench"), station.bench},
                                {QStringLiteral("reachable"), station.reachable},
                                {QStringLiteral("lastSeenMs"), station.lastSeenMs},
                                {QStringLiteral("slots"), slots}});
  }
  // bucketMs and unreachableAfterMs carry the reader's own constants (600000 and 30000 ms). The
  // page can then place the ten-minute series and judge staleness without copies of these numbers.
  return {{QStringLiteral("nowMs"), report.nowMs},
          {QStringLiteral("dayStartMs"), report.day.startMs},
          {QStringLiteral("dayEndMs"), report.day.endMs},
          {QStringLiteral("timeZone"), QString::fromLatin1(report.day.timeZone)},
          {QStringLiteral("bucketMs"), qint64(line_report::BucketLength.count())},
          {QStringLiteral("unreachableAfterMs"), qint64(line_report::BenchUnreachableAfter.count())},
          {QStringLiteral("openLeftOut"), report.openLeftOut},
          {QStringLiteral("alarms"), alarms},
          {QStringLiteral("stations"), stations},
          {QStringLiteral("batches"), batches}};
}

// The narrowed results are wrapped in an object under "results" rather than sent as a bare array.
QJsonObject toJson(const QList<LineResult>& results) {
  QJsonArray list;
  for (const LineResult& r : results)
    list.append(toJson(r));
  return {{QStringLiteral("results"), list}};
}

// One page of every batch. A lastResultMs of 0 means no result yet and is written as null.
QJsonObject toJson(const BatchList& list) {
  QJsonArray batches;
  for (const BatchSummary& b : list.batches)
    batches.append(QJsonObject{{QStringLiteral("batch"), b.batch},
                               {QStringLiteral("fileName"), b.fileName},
                               {QStringLiteral("recordCount"), b.recordCount},
                               {QStringLiteral("registeredMs"), b.registeredMs},
                               {QStringLiteral("lastResultMs"), b.lastResultMs ? QJsonValue(b.lastResultMs) : QJsonValue()},
                               {QStringLiteral("records"), toJson(b.records)}});
  return {{QStringLiteral("nowMs"), list.nowMs},
          {QStringLiteral("page"), list.page},
          {QStringLiteral("pageCount"), list.pageCount},
          {QStringLiteral("batchCount"), list.batchCount},
          {QStringLiteral("batches"), batches}};
}

}  // namespace strovane
