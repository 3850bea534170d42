// chainscope's page: one event stream of views from the scope, drawn with
// uPlot; the controls call the scope, which calls configure, start and stop.
// What the page shows is also kept in window.scopeState, for tests and for
// a look from the browser's console.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const maxEyeTraces = 64;

const state = {
  updates: 0,          // views drawn
  samplesPerBit: 0,
  waveform: { points: 0, bits: 0, unit: 'bit' },
  eye: { traces: 0, points: 0, samplesPerBit: 0 },
  spectrum: { points: 0, peak: null, mainLobe: null, unit: 'cycles per bit' },
  chain: null,
  lastControl: null,   // { ok, message } of the latest control call
  refusals: {},        // by "component.property id": the reason the last value was refused
  signalProblem: 'not connected yet',  // why the tap gives no signal, or null
  axes: {},            // tick labels last drawn, by chart and axis
  streamOpen: false,
};
window.scopeState = state;

function chartWidth(id) {
  return Math.max(300, document.getElementById(id).clientWidth - 10);
}

// Tick labels with as many decimals as the tick spacing needs, so neighbours never
// read the same; kept in state.axes for a look from tests.
function tickLabels(name) {
  return (u, splits, axis, space, increment) => {
    const step = Math.abs(increment) || 1;
    const decimals = Math.min(12, Math.max(0, Math.ceil(-Math.log10(step) - 1e-9)));
    const labels = splits.map(v => (Math.abs(v) < step / 1e6 ? 0 : v).toFixed(decimals));
    state.axes[`${name}.${axis === 0 ? 'x' : 'y'}`] = labels;
    return labels;
  };
}

// The SI prefix that keeps a span's numbers short: [factor, prefix].
function siScale(span) {
  for (const [factor, prefix] of [[1, ''], [1e3, 'm'], [1e6, '\u00b5'], [1e9, 'n']])
    if (span * factor >= 1) return [factor, prefix];
  return [1e12, 'p'];
}

// Hz, kHz, MHz or GHz, whichever keeps the highest frequency shown short: [factor, unit].
function hertzScale(highest) {
  for (const [factor, unit] of [[1e-9, 'GHz'], [1e-6, 'MHz'], [1e-3, 'kHz']])
    if (highest * factor >= 1) return [factor, unit];
  return [1, 'Hz'];
}

function makeChart(id, xLabel, yLabel, series, extra = {}) {
  const options = Object.assign({
    width: chartWidth(id), height: 260,
    scales: { x: { time: false } },
    axes: [{ label: xLabel, values: tickLabels(id) },
           { label: yLabel, size: 60, values: tickLabels(id) }],
    legend: { show: false },
    cursor: { drag: { x: false, y: false } },
    series: [{}].concat(series),
  }, extra);
  return new uPlot(options, [[]].concat(series.map(() => [])), document.getElementById(id));
}

const waveformChart = makeChart('waveform', 'time (bit periods before the newest sample)',
  'sample level', [{ stroke: '#1f77b4', width: 1.2, points: { show: false } }]);

// Persistence: older traces are drawn fainter, frequent ones stronger.
const eyeAlpha = new Array(maxEyeTraces).fill(0);
const eyeSeries = [];
for (let i = 0; i < maxEyeTraces; i++) {
  eyeSeries.push({
    stroke: () => `rgba(214, 39, 40, ${eyeAlpha[i]})`, width: 1, points: { show: false },
    spanGaps: false,
  });
}
const eyeChart = makeChart('eye', 'time within the trace (bit periods)', 'sample level', eyeSeries);

let lobe = null;  // main lobe markers, in the spectrum's x unit
function drawLobe(u) {
  if (!lobe) return;
  const ctx = u.ctx;
  const left = u.valToPos(lobe.low, 'x', true), right = u.valToPos(lobe.high, 'x', true);
  const peak = u.valToPos(lobe.peak, 'x', true);
  const top = u.bbox.top, height = u.bbox.height;
  ctx.save();
  ctx.fillStyle = 'rgba(44, 160, 44, 0.12)';
  ctx.fillRect(Math.min(left, right), top, Math.abs(right - left), height);
  ctx.strokeStyle = 'rgba(44, 160, 44, 0.9)';
  ctx.setLineDash([4, 3]);
  for (const x of [left, right]) {
    ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + height); ctx.stroke();
  }
  ctx.setLineDash([]);
  ctx.strokeStyle = 'rgba(0, 0, 0, 0.6)';
  ctx.beginPath(); ctx.moveTo(peak, top); ctx.lineTo(peak, top + height); ctx.stroke();
  ctx.restore();
}
const spectrumChart = makeChart('spectrum', 'frequency (cycles per bit)', 'level (dBFS)',
  [{ stroke: '#9467bd', width: 1, points: { show: false } }],
  { hooks: { draw: [drawLobe] }, scales: { x: { time: false }, y: { range: [-140, 0] } } });

function text(id, value) { document.getElementById(id).textContent = value; }

function formatNumber(value, digits = 4) {
  return Number.isInteger(value) ? String(value) : Number(value).toPrecision(digits);
}

function setAxisLabel(chart, axis, label) {
  if (chart.axes[axis].label === label) return;
  chart.axes[axis].label = label;
  chart.redraw(false, true);
}

function drawWaveform(view) {
  const w = view.waveform || {};
  const time = w.time || [], level = w.level || [];
  let xs = time, unit = 'bit periods';
  if (w.unit === 's') {  // seconds before the newest sample, in the prefix that suits the window
    const [factor, prefix] = siScale(time.length ? Math.abs(time[0]) : 1);
    xs = time.map(t => t * factor);
    unit = `${prefix}s`;
  }
  setAxisLabel(waveformChart, 0, `time before the newest sample (${unit})`);
  waveformChart.setData([xs, level]);
  state.waveform = { points: level.length, bits: w.bits || 0, unit,
                     samplesPerBit: w.samplesPerBit || 0, axisLabel: waveformChart.axes[0].label };
  const rate = view.rate;
  const bits = Number(document.getElementById('window-bits').value);
  text('window-seconds', rate && view.samplesPerBit
    ? `= ${formatNumber(bits * view.samplesPerBit / rate)} s at ${formatNumber(rate)} samples/s` : '');
}

function drawEye(view) {
  const eye = view.eye;
  if (!eye || !eye.points) { eyeChart.setData([[]].concat(eyeSeries.map(() => []))); return; }
  const xs = Array.from({ length: eye.points }, (_, j) => j * eye.bitsPerPoint);
  const data = [xs];
  const most = Math.max(1, ...eye.traces.map(t => t.count));
  for (let i = 0; i < maxEyeTraces; i++) {
    const trace = eye.traces[i];
    if (trace) {
      const recency = 1 - trace.age / (eye.persistencePackets + 1);
      eyeAlpha[i] = (0.25 + 0.75 * Math.sqrt(trace.count / most)) * recency;
      data.push(trace.level);
    } else {
      eyeAlpha[i] = 0;
      data.push(xs.map(() => null));
    }
  }
  eyeChart.setData(data);
  state.eye = { traces: eye.traces.length, points: eye.points, samplesPerBit: eye.samplesPerBit };
  text('eye-note', `${eye.traces.length} distinct traces over the last ${eye.persistencePackets} packets`);
}

function drawSpectrum(view) {
  const s = view.spectrum;
  if (!s || !s.bins || !s.levelDb) {
    spectrumChart.setData([[], []]); lobe = null;
    text('spectrum-note', 'waiting for samples');
    return;
  }
  const hz = view.rate != null;
  const key = hz ? 'hz' : 'cyclesPerBit';
  // Hz in the prefix that suits the band shown (kHz for audio rates, MHz for radio ones).
  const [perUnit, unit] = hz ? hertzScale(view.rate / 2) : [1, 'cycles per bit'];
  const scale = (hz ? view.rate / s.fftLength : s.samplesPerBit / s.fftLength) * perUnit;
  const xs = s.bins.map(k => k * scale);
  const at = f => f[key] * perUnit;
  lobe = s.peak && s.mainLobe ? { low: at(s.mainLobe.low), high: at(s.mainLobe.high), peak: at(s.peak) } : null;
  setAxisLabel(spectrumChart, 0, `frequency (${unit})`);
  spectrumChart.setData([xs, s.levelDb]);
  state.spectrum = { points: xs.length, peak: s.peak || null, mainLobe: s.mainLobe || null,
                     fftLength: s.fftLength, segments: s.segments, samplesPerBit: s.samplesPerBit,
                     unit, axisLabel: spectrumChart.axes[0].label };
  text('spectrum-note', lobe
    ? `peak ${formatNumber(lobe.peak)} ${unit} at ${s.peak.db} dBFS; main lobe ` +
      `${formatNumber(lobe.low)} to ${formatNumber(lobe.high)} ${unit} ` +
      `(width ${formatNumber(lobe.high - lobe.low)}); Hann, ${s.segments} segments of ${s.fftLength}`
    : 'waiting for samples');
}

function valueText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object' && !Array.isArray(value)) return value.type || JSON.stringify(value);
  return String(value);
}

// A property's value: a plain value in a cell, a struct (a port's statistics) as a table.
function valueCell(value) {
  const cell = document.createElement('td');
  if (Array.isArray(value)) {
    const table = document.createElement('table');
    for (const field of value) {
      const row = table.insertRow();
      if (field !== null && typeof field === 'object' && 'id' in field) {  // a struct's member
        row.insertCell().textContent = field.name || field.id;
        row.appendChild(valueCell(field.value));
        row.insertCell().textContent = field.units || '';
      } else {  // an element of a struct sequence
        row.appendChild(valueCell(field));
      }
    }
    cell.appendChild(table);
  } else {
    cell.textContent = valueText(value);
    if (typeof value === 'number') cell.className = 'number';
  }
  return cell;
}

function drawStatistics(chain) {
  const box = document.getElementById('statistics');
  box.replaceChildren();
  for (const component of chain.components) {
    const title = document.createElement('div');
    title.className = 'component-name';
    title.textContent = component.name + (component.answering ? '' : ' (does not answer)');
    title.classList.add(component.answering ? 'good' : 'bad');
    box.appendChild(title);
    if (component.properties.length === 0) {
      const none = document.createElement('div');
      none.textContent = 'query returns no properties';
      box.appendChild(none);
      continue;
    }
    const table = document.createElement('table');
    for (const property of component.properties) {
      const row = table.insertRow();
      row.insertCell().textContent = property.name || property.id;
      row.appendChild(valueCell(property.value));
      row.insertCell().textContent = property.units || '';
    }
    box.appendChild(table);
  }
}

// A number box for a plain value, a select for a property whose values are named.
function valueField(property) {
  if (!property.enumerations) {
    const input = document.createElement('input');
    Object.assign(input, { type: 'number', min: property.lowest, max: property.highest, step: 1,
                           value: property.value });
    return input;
  }
  const select = document.createElement('select');
  const choices = property.enumerations.slice();
  if (!choices.some(c => c.value === property.value))  // a value the profile does not name
    choices.push({ label: 'other', value: property.value });
  for (const choice of choices) {
    const option = document.createElement('option');
    option.value = String(choice.value);
    option.textContent = `${choice.label} (${choice.value})`;
    select.appendChild(option);
  }
  select.value = String(property.value);
  return select;
}

let controlsShape = '';
function drawControls(chain) {
  const editable = [];
  for (const component of chain.components)
    for (const property of component.properties || [])
      if (property.writable) editable.push([component.name, property]);
  const shape = editable.map(([c, p]) => `${c}.${p.id}`).join(',');
  if (shape !== controlsShape) {  // rebuilt only when the set changes, so typing is not lost
    controlsShape = shape;
    const box = document.getElementById('controls');
    box.replaceChildren();
    for (const [component, property] of editable) {
      const key = `${component}.${property.id}`;
      const row = document.createElement('div');
      row.className = 'control-row';
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = `${component}.${property.name}`;
      const field = valueField(property);
      field.dataset.component = component;
      field.dataset.property = property.name;
      const apply = document.createElement('button');
      apply.type = 'button';
      apply.textContent = 'set';
      const current = document.createElement('span');
      current.className = 'current';
      current.dataset.key = key;
      const units = document.createElement('span');
      units.textContent = property.enumerations
        ? property.units : `${property.units} (${property.lowest}..${property.highest})`;
      const answer = document.createElement('span');
      answer.className = 'answer';
      apply.addEventListener('click', async () => {
        const reply = await configure(component, property.name, field.value);
        answer.textContent = reply.ok ? 'set' : reply.message;
        answer.className = 'answer ' + (reply.ok ? 'good' : 'bad');
        if (reply.ok) delete state.refusals[key]; else state.refusals[key] = reply.message;
      });
      row.append(name, field, apply, current, units, answer);
      box.appendChild(row);
    }
  }
  for (const [component, property] of editable) {
    const current = document.querySelector(`.current[data-key="${CSS.escape(component + '.' + property.id)}"]`);
    if (current) current.textContent = `now ${valueText(property.value)}`;
  }
}

function drawFailures(chain) {
  const list = document.getElementById('failures');
  list.replaceChildren();
  const failures = chain.failures || [];
  if (failures.length === 0) {
    const item = document.createElement('li');
    item.textContent = 'none so far';
    item.className = 'good';
    list.appendChild(item);
  }
  for (const failure of failures.slice().reverse()) {  // newest first
    const item = document.createElement('li');
    item.textContent = `${failure.time} ${failure.text}` + (failure.count > 1 ? ` (${failure.count} times)` : '');
    list.appendChild(item);
  }
}

// The tap's state in the header, and in red above the views while there is no signal.
function drawTap(tap) {
  state.signalProblem = tap.connected ? null : tap.state;
  const line = document.getElementById('tap');
  line.textContent = `${tap.component}.${tap.port}: ${tap.state}`;
  line.className = tap.connected ? 'good' : 'bad';
  const alarm = document.getElementById('signal-problem');
  alarm.hidden = tap.connected;
  alarm.textContent = tap.connected ? '' : `No signal from ${tap.component}.${tap.port}: ` +
    `${tap.state.replace(/^no signal: /, '')} (the scope keeps trying)`;
}

function draw(view) {
  if (!view.chain) return;  // the first view may come before the chain was asked
  state.chain = view.chain;
  drawTap(view.chain.tap);
  drawStatistics(view.chain);
  drawControls(view.chain);
  drawFailures(view.chain);
  if (view.packets) {  // and before any analysis
    state.samplesPerBit = view.samplesPerBit;
    state.packets = view.packets;
    const p = view.packets;
    text('counters', `${p.received} packets, ${p.samples} samples, ${view.samplesPerBit} samples per bit` +
      (p.skipped ? `, ${p.skipped} packets not drawn` : ''));
    drawWaveform(view);
    drawEye(view);
    drawSpectrum(view);
  }
  state.updates++;
}

async function call(path, params = {}) {
  const query = new URLSearchParams(params).toString();
  const result = document.getElementById('control-result');
  try {
    const response = await fetch(path + (query ? '?' + query : ''),
                                 { method: 'POST', headers: { 'X-Scope-Token': token } });
    const reply = await response.json();
    state.lastControl = reply;
    result.textContent = reply.message;
    result.className = reply.ok ? 'good' : 'bad';
    return reply;
  } catch (error) {
    const reply = { ok: false, message: `the scope does not answer: ${error}` };
    state.lastControl = reply;
    result.textContent = reply.message;
    result.className = 'bad';
    return reply;
  }
}

function configure(component, property, value) {
  return call('/configure', { component, property, value });
}
document.getElementById('start').addEventListener('click', () => call('/start'));
document.getElementById('stop').addEventListener('click', () => call('/stop'));

let source = null;
function connect() {
  if (source) source.close();
  const bits = Math.max(1, Math.floor(Number(document.getElementById('window-bits').value) || 64));
  source = new EventSource(`/events?token=${encodeURIComponent(token)}&bits=${bits}`);
  source.onopen = () => { state.streamOpen = true; text('link', 'live'); document.getElementById('link').className = 'good'; };
  source.onerror = () => { state.streamOpen = false; text('link', 'reconnecting'); document.getElementById('link').className = 'bad'; };
  source.onmessage = event => draw(JSON.parse(event.data));
}
document.getElementById('window-bits').addEventListener('change', connect);
window.addEventListener('resize', () => {
  waveformChart.setSize({ width: chartWidth('waveform'), height: 260 });
  eyeChart.setSize({ width: chartWidth('eye'), height: 260 });
  spectrumChart.setSize({ width: chartWidth('spectrum'), height: 260 });
});
connect();
