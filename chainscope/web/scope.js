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
  streamOpen: false,
};
window.scopeState = state;

function chartWidth(id) {
  return Math.max(300, document.getElementById(id).clientWidth - 10);
}

function makeChart(id, xLabel, yLabel, series, extra = {}) {
  const options = Object.assign({
    width: chartWidth(id), height: 260,
    scales: { x: { time: false } },
    axes: [{ label: xLabel }, { label: yLabel, size: 60 }],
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

function drawWaveform(view) {
  const w = view.waveform || { time: [], level: [], bits: 0, unit: 'bit' };
  waveformChart.setData([w.time, w.level]);
  state.waveform = { points: w.level.length, bits: w.bits, unit: w.unit,
                     samplesPerBit: w.samplesPerBit };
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
  if (!s) { spectrumChart.setData([[], []]); lobe = null; return; }
  const hz = view.rate != null;
  const key = hz ? 'hz' : 'cyclesPerBit';
  const scale = hz ? view.rate / s.fftLength : s.samplesPerBit / s.fftLength;
  const xs = s.bins.map(k => k * scale);
  lobe = s.peak ? { low: s.mainLobe.low[key], high: s.mainLobe.high[key], peak: s.peak[key] } : null;
  spectrumChart.setData([xs, s.levelDb]);
  state.spectrum = { points: xs.length, peak: s.peak || null, mainLobe: s.mainLobe || null,
                     fftLength: s.fftLength, segments: s.segments, samplesPerBit: s.samplesPerBit,
                     unit: hz ? 'Hz' : 'cycles per bit' };
  const unit = hz ? 'Hz' : 'cycles/bit';
  text('spectrum-note', s.peak
    ? `peak ${formatNumber(s.peak[key])} ${unit} at ${s.peak.db} dBFS; main lobe ` +
      `${formatNumber(lobe.low)} to ${formatNumber(lobe.high)} ${unit} ` +
      `(width ${formatNumber(lobe.high - lobe.low)}); Hann, ${s.segments} segments of ${s.fftLength}`
    : 'waiting for samples');
  spectrumChart.axes[0].label = hz ? 'frequency (Hz)' : 'frequency (cycles per bit)';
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

let controlsShape = '';
function drawControls(chain) {
  const editable = [];
  for (const component of chain.components)
    for (const property of component.properties)
      if (property.writable) editable.push([component.name, property]);
  const shape = editable.map(([c, p]) => `${c}.${p.id}`).join(',');
  if (shape !== controlsShape) {  // rebuilt only when the set changes, so typing is not lost
    controlsShape = shape;
    const box = document.getElementById('controls');
    box.replaceChildren();
    for (const [component, property] of editable) {
      const row = document.createElement('div');
      row.className = 'control-row';
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = `${component}.${property.name}`;
      const input = document.createElement('input');
      Object.assign(input, { type: 'number', min: property.lowest, max: property.highest, step: 1,
                             value: property.value });
      input.dataset.component = component;
      input.dataset.property = property.name;
      const apply = document.createElement('button');
      apply.type = 'button';
      apply.textContent = 'set';
      apply.addEventListener('click', () => configure(component, property.name, input.value));
      const current = document.createElement('span');
      current.className = 'current';
      current.dataset.key = `${component}.${property.id}`;
      const units = document.createElement('span');
      units.textContent = `${property.units} (${property.lowest}..${property.highest})`;
      row.append(name, input, apply, current, units);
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
  if (chain.failures.length === 0) {
    const item = document.createElement('li');
    item.textContent = 'none so far';
    item.className = 'good';
    list.appendChild(item);
  }
  for (const failure of chain.failures) {
    const item = document.createElement('li');
    item.textContent = `${failure.time} ${failure.text}` + (failure.count > 1 ? ` (${failure.count} times)` : '');
    list.appendChild(item);
  }
}

function draw(view) {
  if (!view.chain || !view.packets) return;  // the first views may come before any analysis
  state.samplesPerBit = view.samplesPerBit;
  state.chain = view.chain;
  state.packets = view.packets;
  const tap = view.chain.tap;
  text('tap', `${tap.component}.${tap.port}: ${tap.state}`);
  const p = view.packets;
  text('counters', `${p.received} packets, ${p.samples} samples, ${view.samplesPerBit} samples per bit` +
    (p.skipped ? `, ${p.skipped} packets not drawn` : ''));
  drawWaveform(view);
  drawEye(view);
  drawSpectrum(view);
  drawStatistics(view.chain);
  drawControls(view.chain);
  drawFailures(view.chain);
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
  } catch (error) {
    state.lastControl = { ok: false, message: String(error) };
    result.textContent = `the scope does not answer: ${error}`;
    result.className = 'bad';
  }
}

function configure(component, property, value) { call('/configure', { component, property, value }); }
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
