'use strict';
// The line page: asks the server for the line's figures every second and redraws only the parts whose figures
// changed. Every text from the store goes in as text (textContent), never as markup. Three views of one page: the
// open batches (/), one batch by its id (/?batch=ID), and the list of every batch (/batches?page=N).

const PollEvery = 1000;
// A question to the server is given up after AskTimeout; figures that have not changed for StaleAfter (by this
// browser's clock, from the moment they came) are said to be old, at the top, in a colour of their own.
const AskTimeout = 5000;
const StaleAfter = 5000;
const States = [
  ['programmed', 'Programmed'], ['inProgress', 'In progress'], ['failed', 'Failed last'],
  ['unknown', 'Unknown'], ['partlyWritten', 'Partly written'], ['free', 'Free'],
];
const Steps = {
  start: 'Start', identity: 'Identity', versions: 'Versions', display_code: 'Display code',
  leave_to_write: 'Leave to write', unit_id: 'Unit ID',
  memory_writes: 'Memory writes', record_output: 'Record output', complete: 'Complete', '': 'Not recorded',
};
// What a station's slot shows, in a word.
const SlotWords = {
  stopped: 'Stopped', no_port: 'No port', waiting: 'Waiting', claiming: 'Claiming', running: 'Programming',
  passed: 'PASS', failed: 'FAIL', refused: 'Refused', unplugged: 'Unplugged',
};
const BenchColours = ['#1565c0', '#2e7d32', '#ef6c00', '#6a1b9a', '#00838f', '#c62828', '#4e342e', '#546e7a',
  '#9e9d24', '#ad1457'];

// A batch still being read from the store is asked for again this soon; one not read for ReadingSaidAfter is said so.
const ReadingRetry = 300;
const ReadingSaidAfter = 10000;
const ListPollEvery = 5000;

const query = new URLSearchParams(location.search);
const view = location.pathname.endsWith('/batches') ? 'list' : query.has('batch') ? 'batch' : 'line';
// A screen on the wall: large type, no controls; it loads itself again when the server's page changes.
const kiosk = query.has('kiosk');
let serverVersion = null;
window.linePageStarted = true;

const batches = new Map();  // batch id -> what is shown of it
const figures = { readMs: null, cameAt: null, serverAnswers: true };  // the newest figures: when read, when they came

function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') e.textContent = value;
    else if (key === 'class') e.className = value;
    else if (key.startsWith('data-')) e.setAttribute(key, value);
    else e[key] = value;
  }
  for (const child of children) e.append(child);
  return e;
}
// Every time is shown in the line's time zone (the server's --time-zone), whatever the browser's, by the 24-hour
// clock, whatever the browser's language.
let zone;
const clock = ms => new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23', timeZone: zone });
const moment = ms => new Date(ms).toLocaleString([], { dateStyle: 'short', timeStyle: 'medium', hourCycle: 'h23', timeZone: zone });
const dayOf = ms => new Date(ms).toLocaleDateString('en-CA', { timeZone: zone });
// A time of today by the clock alone; of another day, with its date.
const when = (ms, nowMs) => dayOf(ms) === dayOf(nowMs) ? clock(ms) : moment(ms);

function drawZone(timeZone) {
  if (!timeZone || timeZone === zone) return;
  zone = timeZone;
  let offset = '';
  try {
    offset = new Intl.DateTimeFormat('en', { timeZone: zone, timeZoneName: 'shortOffset' }).formatToParts(new Date())
      .find(p => p.type === 'timeZoneName')?.value ?? '';
  } catch (error) { /* a browser without the offset's name: the zone's name alone */ }
  document.getElementById('zone').textContent = `Times in ${zone}` + (offset ? ` (${offset})` : '');
  for (const shown of batches.values()) shown.parts = {};  // every time drawn again in the zone
}
const percent = ratio => ratio === null || ratio === undefined ? '–' : (ratio * 100).toFixed(1) + ' %';

// Runs `draw` when the part's figures differ from those shown.
function update(shown, part, figures, draw) {
  const json = JSON.stringify(figures);
  if (shown.parts[part] === json) return;
  shown.parts[part] = json;
  draw(figures);
}

function section(batch) {
  let shown = batches.get(batch.batch);
  if (shown) return shown;
  const root = el('section', { class: 'batch', 'data-batch': batch.batch });
  shown = { root, parts: {}, filter: { bench: '', result: '' }, results: [], chart: null };
  shown.title = el('a', { href: `./?batch=${encodeURIComponent(batch.batch)}`, 'data-title': '' });
  shown.export = el('a', { href: `export.csv?batch=${encodeURIComponent(batch.batch)}`, text: 'CSV export', 'data-export': '' });
  shown.bar = el('div', { class: 'bar', role: 'img' });
  shown.key = el('ul', { class: 'key' });
  shown.yields = el('div', { class: 'yields' });
  shown.target = el('div', { class: 'target', 'data-target': '' });
  shown.benches = el('tbody');
  shown.steps = el('tbody');
  shown.texts = el('tbody');
  shown.results = el('tbody');
  shown.canvas = el('canvas');
  shown.benchFilter = el('select', { 'data-filter': 'bench' }, el('option', { value: '', text: 'every bench' }));
  shown.resultFilter = el('select', { 'data-filter': 'result' },
    el('option', { value: '', text: 'every result' }), el('option', { value: 'programmed', text: 'programmed' }),
    el('option', { value: 'failed', text: 'failed' }), el('option', { value: 'rework', text: 'rework' }));
  for (const select of [shown.benchFilter, shown.resultFilter]) {
    select.addEventListener('change', () => {
      shown.filter = { bench: shown.benchFilter.value, result: shown.resultFilter.value };
      delete shown.parts.filtered;
      shown.askedAt = 0;
      if (filtered(shown)) {
        shown.results.replaceChildren(el('tr', {}, el('td', { class: 'quiet', colSpan: 9, text: 'Reading…' })));
        askFiltered(shown);
      } else {
        drawResults(shown, shown.lastResults || []);
      }
    });
    // A list of choices is never rebuilt while it is open: the benches' names that came meanwhile wait for it to close.
    select.addEventListener('blur', () => setTimeout(() => drawBenchChoices(shown, shown.benchNames || [])));
  }
  const head = (...names) => el('thead', {}, el('tr', {}, ...names.map(n => el('th', { text: n }))));
  root.append(
    el('div', { class: 'heading' }, el('h2', {}, shown.title), shown.export), shown.bar, shown.key, shown.yields,
    shown.target,
    el('div', { class: 'grid' },
      el('div', {}, el('h3', { text: 'Benches' }),
        el('div', { class: 'scroll' }, el('table', { class: 'benches' },
          head('Bench', 'Now', 'Last hour', 'Today', 'First pass', 'Last result'), shown.benches))),
      el('div', {}, el('h3', { text: 'Units per 10 minutes, today' }), el('div', { class: 'chart' }, shown.canvas)),
      el('div', {}, el('h3', { text: 'Failures by step' }),
        el('table', { class: 'steps' }, head('Step', 'Failed runs'), shown.steps)),
      el('div', {}, el('h3', { text: 'Failures by text' }),
        el('table', { class: 'texts' }, head('Text', 'Failed runs'), shown.texts))),
    el('h3', { text: 'Last results' }),
    el('div', { class: 'filters' }, el('label', { text: 'Bench ' }, shown.benchFilter),
      el('label', { text: 'Result ' }, shown.resultFilter)),
    el('div', { class: 'scroll' }, el('table', { class: 'results' },
      head('Record', 'Instance', 'Bench', 'Time', 'Result', 'Relay serial', 'Display serial', 'Serial', 'Text'),
      shown.results)));
  document.getElementById('batches').append(root);
  batches.set(batch.batch, shown);
  return shown;
}

function drawCounts(shown, batch) {
  const total = Math.max(1, batch.recordCount);
  shown.bar.replaceChildren(...States.map(([key]) =>
    el('span', { class: key, style: `width:${(100 * batch.records[key] / total).toFixed(3)}%` })));
  shown.bar.setAttribute('aria-label', States.map(([key, name]) => `${name} ${batch.records[key]}`).join(', '));
  shown.key.replaceChildren(...States.map(([key, name]) =>
    el('li', { class: key }, name + ' ', el('b', { text: String(batch.records[key]), 'data-count': key }))));
}

function drawYields(shown, batch) {
  shown.yields.replaceChildren(
    el('span', {}, 'First-pass yield ', el('b', { text: percent(batch.yield.firstPassRatio), 'data-yield': 'firstPass' })),
    el('span', {}, 'Final yield ', el('b', { text: percent(batch.yield.finalRatio), 'data-yield': 'final' })),
    el('span', { class: 'quiet', text: `${batch.yield.records} records run; reworks apart: ${batch.rework.runs}` }));
}

// The batch's pace: its target (units an hour, or a time it is due by) against the units of the last hour, and the
// finish that pace points to.
function drawTarget(shown, batch, nowMs) {
  const lastHour = batch.benches.reduce((n, b) => n + b.lastHour, 0);
  const left = Math.max(0, batch.recordCount - batch.records.programmed);
  const finish = lastHour > 0 ? nowMs + left / lastHour * 3600000 : null;
  const target = batch.target;
  let text = target?.perHour ? `Target ${target.perHour} units an hour; the last hour: ${lastHour}`
    : target?.dueMs ? `Due ${when(target.dueMs, nowMs)}; the last hour: ${lastHour}`
      : `The last hour: ${lastHour} units`;
  let late = false;
  if (left === 0) text += '. Finished.';
  else if (finish === null) text += `. ${left} records left; no unit in the last hour.`;
  else {
    text += `. At that pace the ${left} records left are done about ${when(finish, nowMs)}`;
    if (target?.dueMs) {
      const hours = (target.dueMs - nowMs) / 3600000;
      late = finish > target.dueMs;
      text += hours > 0 ? `; ${Math.ceil(left / hours)} an hour would finish on time` : '';
      text += late ? ': late.' : ': on time.';
    } else if (target?.perHour) {
      late = lastHour < target.perHour;
      text += late ? ': behind the target.' : '.';
    } else {
      text += '.';
    }
  }
  shown.target.textContent = text;
  shown.target.classList.toggle('late', late);
}

function benchNow(bench, nowMs) {
  if (bench.state === 'unreachable') return `unreachable (last seen ${when(bench.lastSeenMs, nowMs)})`;
  if (bench.state === 'programming' && bench.claim)
    return `programming record ${bench.claim.record} since ${when(bench.claim.sinceMs, nowMs)}`;
  return 'idle';
}

function drawBenches(shown, benches, nowMs) {
  shown.benches.replaceChildren(...benches.map(b => el('tr', { 'data-bench': b.name },
    el('td', { text: b.name }),
    el('td', { class: `state-${b.state}`, text: benchNow(b, nowMs) }),
    el('td', { class: 'n', text: String(b.lastHour), 'data-figure': 'lastHour' }),
    el('td', { class: 'n', text: String(b.today), 'data-figure': 'today' }),
    el('td', { class: 'n', title: b.firstPass ? `${b.firstPass.programmed} of the ${b.firstPass.runs} records first run here` : '',
      text: percent(b.firstPass?.ratio), 'data-figure': 'firstPass' }),
    el('td', { text: b.lastResult ? `record ${b.lastResult.record} ${b.lastResult.result} at ${when(b.lastResult.finishedMs, nowMs)}` : '–' }))));
  drawBenchChoices(shown, benches.map(b => b.name));
}

function drawBenchChoices(shown, names) {
  shown.benchNames = names;
  const select = shown.benchFilter;
  const offered = [...select.options].slice(1).map(o => o.value);
  if (document.activeElement === select || JSON.stringify(offered) === JSON.stringify(names)) return;
  const chosen = select.value;
  select.replaceChildren(el('option', { value: '', text: 'every bench' }),
    ...names.map(name => el('option', { value: name, text: name })));
  select.value = names.includes(chosen) ? chosen : '';
}

function drawChart(shown, benches, dayStartMs, bucketMs) {
  if (typeof Chart === 'undefined') return;
  const labels = benches.length ? benches[0].perTenMinutes.map((_, i) => clock(dayStartMs + i * bucketMs).slice(0, 5)) : [];
  const datasets = benches.map((b, i) => ({ label: b.name, data: b.perTenMinutes, backgroundColor: BenchColours[i % BenchColours.length] }));
  if (!shown.chart) {
    shown.chart = new Chart(shown.canvas, {
      type: 'bar', data: { labels, datasets },
      options: { animation: false, maintainAspectRatio: false, scales: { x: { stacked: true }, y: { stacked: true, beginAtZero: true, ticks: { precision: 0 } } } },
    });
    return;
  }
  shown.chart.data.labels = labels;
  shown.chart.data.datasets = datasets;
  shown.chart.update('none');
}

function drawCounted(body, rows, name) {
  body.replaceChildren(...(rows.length ? rows.map(r => el('tr', {}, el('td', { text: name(r) }), el('td', { class: 'n', text: String(r.count) })))
    : [el('tr', {}, el('td', { class: 'quiet', text: 'none' }), el('td'))]));
}

const filtered = shown => shown.filter.bench !== '' || shown.filter.result !== '';

// The last results narrowed by the filters, from the server, which narrows every result of the batch, not only the
// last ones: asked again at most every second while a filter is set.
// A question to the server: its status, and its JSON when it answered 200; given up (an error) after AskTimeout,
// the body's reading included.
async function ask(url) {
  const abort = new AbortController();
  const giveUp = setTimeout(() => abort.abort(), AskTimeout);
  try {
    const response = await fetch(url, { cache: 'no-store', signal: abort.signal });
    return { status: response.status, data: response.status === 200 ? await response.json() : null };
  } finally {
    clearTimeout(giveUp);
  }
}

async function askFiltered(shown) {
  if (shown.asking || Date.now() - (shown.askedAt || 0) < PollEvery) return;
  shown.asking = true;
  shown.askedAt = Date.now();
  const filter = { ...shown.filter };
  const url = `api/results?batch=${encodeURIComponent(shown.root.dataset.batch)}` +
    `&bench=${encodeURIComponent(filter.bench)}&result=${encodeURIComponent(filter.result)}`;
  try {
    const { status, data } = await ask(url);
    if (status === 202) shown.askedAt = Date.now() - PollEvery + ReadingRetry;
    else if (data && JSON.stringify(filter) === JSON.stringify(shown.filter))
      update(shown, 'filtered', [filter, data.results], () => drawResults(shown, data.results));
  } catch (error) {
    /* asked again with the next figures */
  } finally {
    shown.asking = false;
  }
}

function drawResults(shown, rows) {
  shown.results.replaceChildren(...rows.map(r => el('tr', { 'data-record': String(r.record) },
    el('td', { class: 'n', text: String(r.record) }), el('td', { text: r.instance }), el('td', { text: r.bench }),
    el('td', { text: moment(r.finishedMs) }), el('td', { class: `result-${r.result}`, text: r.result + (r.conflict ? ' (conflict)' : '') }),
    el('td', { text: r.relaySerial }), el('td', { text: r.displaySerial }), el('td', { text: r.humanSerial }),
    el('td', { text: r.text }))));
}

function drawStore(store) {
  const banner = document.getElementById('store');
  const text = !store.heard ? "No figures yet: the line page's server has just started and is reading the record store."
    : store.reachable ? '' : `Record store unreachable since ${moment(store.unreachableSinceMs)}`;
  if (banner.textContent !== text) banner.textContent = text;
  banner.hidden = text === '';
}

function drawFreshness() {
  const banner = document.getElementById('stale');
  let text = '';
  if (figures.cameAt === null) {
    if (!figures.serverAnswers) text = "The line page's server is not answering.";
  } else if (Date.now() - figures.cameAt > StaleAfter) {
    text = `Figures from ${clock(figures.readMs)}: ` + (figures.serverAnswers
      ? 'the record store has not been read since.' : "the line page's server is not answering.");
  }
  if (banner.textContent !== text) banner.textContent = text;
  banner.hidden = text === '';
}

// The batches' sections as the server lists them, newest first: one it no longer lists goes. Sections are moved only
// when the order differs, so that nothing the supervisor has open is touched.
function arrangeSections(list) {
  const main = document.getElementById('batches');
  const listed = new Set(list.map(b => b.batch));
  for (const [id, shown] of batches)
    if (!listed.has(id)) {
      shown.chart?.destroy();
      shown.root.remove();
      batches.delete(id);
    }
  const wanted = list.map(b => batches.get(b.batch).root);
  const present = [...main.querySelectorAll(':scope > section.batch')];
  if (wanted.length !== present.length || wanted.some((root, i) => root !== present[i])) main.append(...wanted);
}

// Figures read at `nowMs` have come: their zone, their age and their time are shown.
function drawArrived(nowMs, timeZone) {
  drawZone(timeZone);
  if (nowMs !== figures.readMs) {
    figures.readMs = nowMs;
    figures.cameAt = Date.now();
  }
  document.getElementById('clock').textContent = 'as of ' + clock(nowMs);
  document.getElementById('waiting')?.remove();
}

function render(data) {
  drawStore(data.store);
  const line = data.line;
  if (!line) return;
  drawArrived(line.nowMs, line.timeZone);
  for (const batch of line.batches) {
    const shown = section(batch);
    update(shown, 'title', [batch.fileName, batch.recordCount], () => {
      shown.title.textContent = `${batch.fileName} — ${batch.recordCount} records`;
    });
    update(shown, 'counts', [batch.records, batch.recordCount], () => drawCounts(shown, batch));
    update(shown, 'yields', [batch.yield, batch.rework], () => drawYields(shown, batch));
    update(shown, 'target', [batch.target, batch.recordCount, batch.records.programmed,
      batch.benches.map(b => b.lastHour), Math.floor(line.nowMs / 60000)], () => drawTarget(shown, batch, line.nowMs));
    update(shown, 'benches', [dayOf(line.nowMs), batch.benches.map(b => [b.name, b.state, b.claim, b.lastHour, b.today, b.firstPass, b.lastResult, b.lastSeenMs])],
      () => drawBenches(shown, batch.benches, line.nowMs));
    update(shown, 'chart', [line.dayStartMs, batch.benches.map(b => [b.name, b.perTenMinutes])],
      () => drawChart(shown, batch.benches, line.dayStartMs, line.bucketMs));
    update(shown, 'steps', batch.failuresByStep, rows => drawCounted(shown.steps, rows, r => Steps[r.step] ?? r.step));
    update(shown, 'texts', batch.failuresByText, rows => drawCounted(shown.texts, rows, r => r.text));
    update(shown, 'results', batch.lastResults, rows => {
      shown.lastResults = rows;
      if (!filtered(shown)) drawResults(shown, rows);
    });
    if (filtered(shown)) askFiltered(shown);
    if (shown.benchNames) drawBenchChoices(shown, shown.benchNames);  // the choices that waited for a list to close
  }
  arrangeSections(line.batches);
  if (view === 'line') {
    drawAlarms(line.alarms, line.nowMs);
    drawStations(line.stations, line.nowMs);
    drawNoBatch(line.batches.length === 0);
    drawLeftOut(line.openLeftOut || 0);
  }
}

// "14 min", "2 h 05 min": how long an alarm has stood.
function duration(ms) {
  const minutes = Math.max(0, Math.floor(ms / 60000));
  return minutes < 60 ? `${minutes} min` : `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, '0')} min`;
}

function alarmText(a, nowMs) {
  const since = duration(nowMs - a.sinceMs);
  switch (a.kind) {
    case 'bench_unreachable': return `${a.bench} unreachable for ${since}`;
    case 'failures_in_a_row': return `${a.bench}: 3 failures in a row in ${a.fileName}, the first ${since} ago`;
    case 'record_in_two_units':
      return `Record ${a.record} of ${a.fileName} may be in two units: ${a.bench} wrote it after its claim had ` +
        `passed to another bench, ${since} ago`;
    case 'record_unknown': return `Record ${a.record} of ${a.fileName} unknown: ${a.bench} began writing it ${since} ago and no result came`;
    case 'bench_idle': return `${a.bench} idle for ${since} while ${a.fileName} has records left`;
    default: return `${a.kind}: ${a.bench}`;
  }
}

// "12 s", "14 min": how long a slot has shown what it shows.
const lasted = ms => ms < 60000 ? `${Math.max(0, Math.floor(ms / 1000))} s` : duration(ms);

// A slot's record and unit, or why, below its word.
function slotDetail(slot) {
  const record = slot.record ? `record ${slot.record}` + (slot.instance ? ` (${slot.instance})` : '') : '';
  const step = slot.state === 'running' ? Steps[slot.step] ?? slot.step : '';
  return [record, step, slot.text].filter(Boolean).join(' · ');
}

// Each bench's station: a tile for each slot with its state, its record or why, and for how long.
function drawStations(stations, nowMs) {
  const box = document.getElementById('stations');
  const shown = (stations || []).map(station => ({
    bench: station.bench,
    heading: station.reachable ? station.bench
      : `${station.bench}: unreachable, last seen ${when(station.lastSeenMs, nowMs)}; its slots as it left them`,
    reachable: station.reachable,
    slots: station.slots.map(slot => ({
      port: slot.port, state: slot.state, word: SlotWords[slot.state] ?? slot.state, detail: slotDetail(slot),
      since: `for ${lasted(nowMs - slot.sinceMs)}` + (slot.fileName ? ` · ${slot.fileName}` : ''),
    })),
  }));
  const json = JSON.stringify(shown);
  if (json === box.dataset.shown) return;
  box.dataset.shown = json;
  box.replaceChildren(el('h2', { text: 'Stations' }), ...shown.map(station => el('div', { class: station.reachable ? 'station' : 'station unreachable',
    'data-station': station.bench },
    el('h3', { text: station.heading }),
    el('ul', { class: 'slots' }, ...station.slots.map(slot => el('li', { class: `slot slot-${slot.state}`,
      'data-port': slot.port, 'data-state': slot.state },
      el('span', { class: 'port', text: slot.port }),
      el('b', { text: slot.word }),
      el('span', { class: 'detail', text: slot.detail }),
      el('span', { class: 'quiet', text: slot.since })))))));
  box.hidden = shown.length === 0;
}

// The alarms at the top of the page, each naming its bench and how long it has stood.
function drawAlarms(alarms, nowMs) {
  const list = document.getElementById('alarms');
  const texts = (alarms || []).map(a => [a.kind, alarmText(a, nowMs)]);
  if (JSON.stringify(texts) === list.dataset.shown) return;
  list.dataset.shown = JSON.stringify(texts);
  list.replaceChildren(...texts.map(([kind, text]) => el('li', { text, 'data-alarm': kind })));
  list.hidden = texts.length === 0;
}

function drawLeftOut(count) {
  let note = document.getElementById('left-out');
  if (count === 0) {
    note?.remove();
    return;
  }
  const text = count === 1 ? '1 more open batch is not shown here: ' : `${count} more open batches are not shown here: `;
  if (note && note.dataset.count === String(count)) return;
  note?.remove();
  note = el('p', { id: 'left-out', class: 'quiet', 'data-count': String(count) }, text,
    el('a', { href: 'batches', text: 'every batch' }), '.');
  document.getElementById('batches').append(note);
}

// The list of every batch, a page at a time, newest first.
function drawList(list) {
  drawArrived(list.nowMs, list.timeZone);
  const main = document.getElementById('batches');
  const head = el('thead', {}, el('tr', {}, ...['Batch', 'Registered', 'Last result', 'Records',
    ...States.map(([, name]) => name)].map(n => el('th', { text: n }))));
  const rows = list.batches.map(b => el('tr', { 'data-batch': b.batch },
    el('td', {}, el('a', { href: `./?batch=${encodeURIComponent(b.batch)}`, text: b.fileName })),
    el('td', { text: moment(b.registeredMs) }),
    el('td', { text: b.lastResultMs === null ? '–' : moment(b.lastResultMs) }),
    el('td', { class: 'n', text: String(b.recordCount) }),
    ...States.map(([key]) => el('td', { class: 'n', text: String(b.records[key]), 'data-count': key }))));
  const pages = Math.max(1, list.pageCount);
  const pager = el('p', { class: 'pager' },
    list.page > 0 ? el('a', { href: `batches?page=${list.page - 1}`, text: '← Newer batches' }) : '',
    el('span', { class: 'quiet', text: ` Page ${list.page + 1} of ${pages}, ${list.batchCount} batches ` }),
    list.page + 1 < pages ? el('a', { href: `batches?page=${list.page + 1}`, text: 'Older batches →' }) : '');
  main.replaceChildren(el('h2', { text: 'Every batch' }), pager,
    list.batches.length ? el('div', { class: 'scroll' }, el('table', { class: 'list' }, head, el('tbody', {}, ...rows)))
      : el('p', { class: 'quiet', text: 'No batch on this page.' }));
}

function drawMessage(text) {
  document.getElementById('waiting')?.remove();
  let note = document.getElementById('message');
  if (!text) {
    note?.remove();
    return;
  }
  if (!note) {
    note = el('p', { id: 'message', class: 'empty' });
    document.getElementById('batches').prepend(note);
  }
  if (note.textContent !== text) note.textContent = text;
}

function drawNoBatch(none) {
  let note = document.getElementById('no-batch');
  if (none && !note) {
    note = el('div', { id: 'no-batch', class: 'empty' }, el('h2', { text: 'No batch yet' }),
      el('p', { text: 'A batch appears here once a bench opens its record file: Open CSV in the window, or ' +
                      'strovane program FILE on the command line, with this record store set.' }));
    document.getElementById('batches').append(note);
  } else if (!none) {
    note?.remove();
  }
}

// What each view asks the server for, and how often.
function asked() {
  if (view === 'list') {
    const page = Number.parseInt(query.get('page') || '0', 10);
    return { url: `api/batches?page=${Number.isFinite(page) && page >= 0 ? page : 0}`, every: ListPollEvery };
  }
  if (view === 'batch') return { url: `api/batch?id=${encodeURIComponent(query.get('batch'))}`, every: PollEvery };
  return { url: 'api/line', every: PollEvery };
}

let readingSince = null;  // the first of the answers in a row that said the data is still being read

async function poll() {
  const { url, every } = asked();
  let next = every;
  try {
    const { status, data } = await ask(url);
    figures.serverAnswers = true;
    if (status === 202) {
      readingSince ??= Date.now();
      next = ReadingRetry;
      drawMessage(Date.now() - readingSince > ReadingSaidAfter
        ? 'The record store has not answered for a while: the page goes on asking.'
        : 'Reading from the record store…');
    } else if (status === 503) {
      next = 2000;
      drawMessage("The line page's server is busy reading other batches: it asks again in a moment.");
    } else if (status === 404 || status === 400) {
      readingSince = null;
      drawMessage(view === 'batch' ? 'The record store has no batch with that id.' : 'That page is not there.');
    } else {
      if (!data) throw new Error(`HTTP ${status}`);
      readingSince = null;
      if (kiosk && data.version) {
        serverVersion ??= data.version;
        if (data.version !== serverVersion) location.reload();
      }
      drawMessage('');
      if (view === 'list') drawList(data);
      else render(data);
    }
  } catch (error) {
    figures.serverAnswers = false;
  } finally {
    drawFreshness();
    setTimeout(poll, next);
  }
}

function drawNavigation() {
  if (kiosk) {
    document.body.classList.add('kiosk');
    return;
  }
  const nav = el('nav', {},
    view === 'line' ? el('b', { text: 'Open batches' }) : el('a', { href: './', text: 'Open batches' }), ' · ',
    view === 'list' ? el('b', { text: 'Every batch' }) : el('a', { href: 'batches', text: 'Every batch' }));
  document.querySelector('header').append(nav);
}

drawNavigation();
poll();
