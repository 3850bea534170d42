// chainscope's page: one event stream of views from the scope, drawn with
// uPlot as a bench instrument (run/hold, single shot, trigger, zoom, cursors,
// averaging, markers, waterfall); the controls call the scope, which calls
// configure, start and stop. What the page shows is also kept in
// window.scopeState, for tests and for a look from the browser's console.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const maxEyeTraces = 64;

const state = {
  updates: 0,          // views received and shown (held views count too)
  drawnVersion: 0,     // the view whose signal is on screen
  hold: false,         // every signal view frozen
  single: 'off',       // 'armed' until the next trigger is drawn, then 'done'
  samplesPerBit: 0,
  waveform: { points: 0, bits: 0, unit: 'bit periods', triggered: false },
  eye: { traces: 0, points: 0, samplesPerBit: 0, opening: null },
  spectrum: { points: 0, peak: null, mainLobe: null, unit: 'cycles per bit', peaks: [], marker: null },
  waterfall: { rows: 0, columns: 0 },
  cursors: { a: null, b: null },
  settings: null,      // the instrument's settings as the scope holds them
  chain: null,
  lastControl: null,   // { ok, message } of the latest control call
  refusals: {},        // by "component.property id": the reason the last value was refused
  signalProblem: 'not connected yet',  // why the tap gives no signal, or null
  axes: {},            // tick labels last drawn, by chart and axis
  zoom: {},            // by chart: the x range zoomed to, or null
  streamOpen: false,
};
window.scopeState = state;
window.scopeCharts = {};  // the charts, for a look at their scales

function text(id, value) { document.getElementById(id).textContent = value; }

// --- the waveform, with its trigger marks and two cursors ---
let waveformTime = { factor: 1, unit: 'bit periods' };
let triggerMark = null;  // { level, edge } while a trigger is on screen
function drawWaveformMarks(u) {
  const ctx = u.ctx, { top, left, width, height } = u.bbox;
  ctx.save();
  if (triggerMark) {
    ctx.strokeStyle = 'rgba(255, 127, 14, 0.9)';
    ctx.setLineDash([5, 3]);
    const x = u.valToPos(0, 'x', true);
    ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + height); ctx.stroke();
    if (triggerMark.edge) {
      const y = u.valToPos(triggerMark.level, 'y', true);
      ctx.beginPath(); ctx.moveTo(left, y); ctx.lineTo(left + width, y); ctx.stroke();
    }
    ctx.setLineDash([]);
  }
  for (const [name, cursor] of Object.entries(state.cursors)) {
    if (!cursor) continue;
    const x = u.valToPos(cursor.time * waveformTime.factor, 'x', true);
    ctx.strokeStyle = 'rgba(44, 160, 44, 0.95)';
    ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + height); ctx.stroke();
    ctx.fillStyle = 'rgba(44, 160, 44, 0.95)';
    ctx.font = `${12 * devicePixelRatio}px sans-serif`;
    ctx.fillText(name.toUpperCase(), x + 3, top + 12 * devicePixelRatio);
  }
  ctx.restore();
}

// A click places cursor A, the next one B, the next A again; each reads the
// level of the sample nearest to it.
function placeCursor(x) {
  const [xs, levels] = waveform.chart.data;
  if (!xs || xs.length === 0) return;
  let nearest = 0;
  for (let i = 1; i < xs.length; i++) if (Math.abs(xs[i] - x) < Math.abs(xs[nearest] - x)) nearest = i;
  const cursor = { time: xs[nearest] / waveformTime.factor, level: levels[nearest] };
  const name = !state.cursors.a || (state.cursors.a && state.cursors.b) ? 'a' : 'b';
  if (name === 'a') state.cursors.b = null;
  state.cursors[name] = cursor;
  showCursors();
  waveform.chart.redraw(false, false);
}

function showCursors() {
  const { a, b } = state.cursors;
  const unit = waveformTime.unit, f = waveformTime.factor;
  const at = c => `${formatNumber(c.time * f, 6)} ${unit}, ${c.level}`;
  if (!a) { text('cursor-readout', 'click the trace to place cursor A, then B'); return; }
  if (!b) { text('cursor-readout', `A ${at(a)}; click for B`); return; }
  state.cursors.dt = b.time - a.time;
  state.cursors.dlevel = b.level - a.level;
  const inverse = state.cursors.dt !== 0 && unit.endsWith('s') && unit !== 'bit periods'
    ? `, 1/\u0394t ${formatNumber(1 / state.cursors.dt, 6)} Hz` : '';
  text('cursor-readout', `A ${at(a)}; B ${at(b)}; \u0394t ${formatNumber(state.cursors.dt * f, 6)} ${unit}` +
    `, \u0394level ${state.cursors.dlevel}${inverse}`);
}

const waveform = instrumentChart('waveform', state.axes, 'time before the newest sample (bit periods)',
  'sample level', [{ stroke: '#1f77b4', width: 1.2, points: { show: false } }],
  { hooks: { draw: [drawWaveformMarks] }, onClick: placeCursor, height: 190 });

function drawWaveform(view) {
  const w = view.waveform || {};
  const trigger = w.trigger || {};
  const time = w.time || [], level = w.level || [];
  state.waveform.triggered = !!trigger.found;
  text('trigger-state', trigger.armed ? (trigger.found ? 'triggered' : 'waiting for a trigger') : '');
  document.getElementById('trigger-state').className = trigger.armed && !trigger.found ? 'bad' : 'good';
  if (trigger.armed && !trigger.found && level.length === 0) return false;  // normal: the last trace stays
  waveformTime = { factor: 1, unit: 'bit periods' };
  if (w.unit === 's') {  // seconds, in the prefix that suits the window
    const span = time.length ? Math.abs(time[time.length - 1] - time[0]) : 1;
    const [factor, unit] = secondsScale(span);
    waveformTime = { factor, unit };
  }
  const xs = waveformTime.factor === 1 ? time : time.map(t => t * waveformTime.factor);
  const settings = view.settings || {};
  triggerMark = trigger.found ? { level: settings.level, edge: settings.trigger === 'edge' } : null;
  waveform.setLabel(0, `${trigger.found ? 'time from the trigger' : 'time before the newest sample'} ` +
    `(${waveformTime.unit})`);
  waveform.chart.setData([xs, level]);
  let triggerIndex = null;
  if (trigger.found) triggerIndex = xs.findIndex(t => t >= 0);
  state.waveform = { points: level.length, bits: w.bits || 0, unit: waveformTime.unit,
                     samplesPerBit: w.samplesPerBit || 0, axisLabel: waveform.chart.axes[0].label,
                     triggered: !!trigger.found, triggerIndex,
                     triggerLevel: triggerIndex == null ? null : level[triggerIndex],
                     beforeTrigger: triggerIndex == null ? null : level[triggerIndex - 1] };
  state.zoom.waveform = waveform.zoom;
  const rate = view.rate;
  const bits = Number(document.getElementById('window-bits').value);
  text('window-seconds', rate && view.samplesPerBit
    ? `= ${formatNumber(bits * view.samplesPerBit / rate)} s at ${formatNumber(rate)} samples/s` : '');
  return !!trigger.found || !trigger.armed;
}

// --- the eye, with its persistence and the opening marked ---
const eyeAlpha = new Array(maxEyeTraces).fill(0);
const eyeSeries = [];
for (let i = 0; i < maxEyeTraces; i++) {
  eyeSeries.push({
    stroke: () => `rgba(214, 39, 40, ${eyeAlpha[i]})`, width: 1, points: { show: false },
    spanGaps: false,
  });
}
let eyeMark = null;  // { bits: [instants], upper, lower }
function drawOpening(u) {
  if (!eyeMark) return;
  const ctx = u.ctx;
  ctx.save();
  ctx.strokeStyle = 'rgba(31, 119, 180, 0.95)';
  ctx.lineWidth = 2 * devicePixelRatio;
  for (const instant of eyeMark.bits) {
    const x = u.valToPos(instant, 'x', true);
    const y0 = u.valToPos(eyeMark.lower, 'y', true), y1 = u.valToPos(eyeMark.upper, 'y', true);
    ctx.beginPath(); ctx.moveTo(x, y0); ctx.lineTo(x, y1); ctx.stroke();
    for (const y of [y0, y1]) { ctx.beginPath(); ctx.moveTo(x - 5, y); ctx.lineTo(x + 5, y); ctx.stroke(); }
  }
  ctx.restore();
}
const eye = instrumentChart('eye', state.axes, 'time within the trace (bit periods)', 'sample level',
  eyeSeries, { hooks: { draw: [drawOpening] }, height: 200 });

function drawEye(view) {
  const e = view.eye;
  if (!e || !e.points || !e.traces) { eye.chart.setData([[]].concat(eyeSeries.map(() => []))); return; }
  const xs = Array.from({ length: e.points }, (_, j) => j * e.bitsPerPoint);
  const data = [xs];
  const most = Math.max(1, ...e.traces.map(t => t.count));
  for (let i = 0; i < maxEyeTraces; i++) {
    const trace = e.traces[i];
    if (trace) {
      const recency = 1 - trace.age / (e.persistencePackets + 1);
      eyeAlpha[i] = (0.25 + 0.75 * Math.sqrt(trace.count / most)) * recency;
      data.push(trace.level);
    } else {
      eyeAlpha[i] = 0;
      data.push(xs.map(() => null));
    }
  }
  const o = e.opening;
  eyeMark = o ? { bits: Array.from({ length: e.bits || 2 }, (_, k) => k + o.instantBits),
                  upper: o.upper, lower: o.lower } : null;
  eye.chart.setData(data);
  state.eye = { traces: e.traces.length, points: e.points, samplesPerBit: e.samplesPerBit,
                bits: e.bits, persistencePackets: e.persistencePackets, opening: o || null };
  state.zoom.eye = eye.zoom;
  text('eye-note', `${e.traces.length} distinct traces over the last ${e.persistencePackets} packets`);
  text('eye-opening', o
    ? (o.open ? `eye opening ${formatNumber(o.height)} at ${formatNumber(o.instantBits, 3)} bit ` +
                `(${o.instant} samples in), ${formatNumber(o.lower)} to ${formatNumber(o.upper)}, ` +
                `threshold ${formatNumber(o.threshold)}`
              : 'the eye is closed')
    : 'eye opening: waiting for two whole bits');
}

// --- the spectrum, with max hold, peak markers and a marker at the cursor ---
let spectrumMarks = null;  // { lobe, peaks: [{ x, db }] } in the chart's units
function drawSpectrumMarks(u) {
  if (!spectrumMarks) return;
  const ctx = u.ctx, { top, height } = u.bbox;
  const lobe = spectrumMarks.lobe;
  ctx.save();
  if (lobe) {
    const left = u.valToPos(lobe.low, 'x', true), right = u.valToPos(lobe.high, 'x', true);
    ctx.fillStyle = 'rgba(44, 160, 44, 0.12)';
    ctx.fillRect(Math.min(left, right), top, Math.abs(right - left), height);
  }
  ctx.fillStyle = 'rgba(0, 0, 0, 0.85)';
  ctx.font = `${11 * devicePixelRatio}px sans-serif`;
  spectrumMarks.peaks.forEach((peak, i) => {
    const x = u.valToPos(peak.x, 'x', true), y = u.valToPos(peak.db, 'y', true);
    ctx.beginPath(); ctx.moveTo(x, y - 3); ctx.lineTo(x - 5, y - 12); ctx.lineTo(x + 5, y - 12); ctx.fill();
    ctx.fillText(String(i + 1), x - 3, y - 14);
  });
  ctx.restore();
}

let spectrumUnit = { perUnit: 1, unit: 'cycles per bit' };
function showMarker(u) {
  const i = u.cursor.idx;
  if (i == null || !u.data[0] || u.data[0][i] == null) return;
  state.spectrum.marker = { x: u.data[0][i], db: u.data[1][i] };
  text('spectrum-marker', `marker ${formatNumber(u.data[0][i], 5)} ${spectrumUnit.unit}, ` +
    `${formatNumber(u.data[1][i], 4)} dBFS`);
}

const spectrum = instrumentChart('spectrum', state.axes, 'frequency (cycles per bit)', 'level (dBFS)',
  [{ stroke: '#9467bd', width: 1, points: { show: false } },
   { stroke: 'rgba(127, 127, 127, 0.8)', width: 1, points: { show: false } }],
  { hooks: { draw: [drawSpectrumMarks], setCursor: [showMarker] }, yFixed: [-140, 0], height: 200 });

let lastSpectrum = null;
function drawSpectrum(view) {
  const s = view.spectrum;
  if (!s || !s.bins || !s.levelDb) {
    spectrum.chart.setData([[], [], []]); spectrumMarks = null;
    text('spectrum-note', 'waiting for samples');
    return;
  }
  const hz = view.rate != null;
  const key = hz ? 'hz' : 'cyclesPerBit';
  // Hz in the prefix that suits the band shown (kHz for audio rates, MHz for radio ones).
  const [perUnit, unit] = hz ? hertzScale(view.rate / 2) : [1, 'cycles per bit'];
  spectrumUnit = { perUnit, unit };
  const scale = (hz ? view.rate / s.fftLength : s.samplesPerBit / s.fftLength) * perUnit;
  const xs = s.bins.map(k => k * scale);
  const at = f => f[key] * perUnit;
  const lobe = s.peak && s.mainLobe ? { low: at(s.mainLobe.low), high: at(s.mainLobe.high), peak: at(s.peak) } : null;
  const peaks = (s.peaks || []).map(p => ({ x: at(p), db: p.db }));
  spectrumMarks = { lobe, peaks };
  spectrum.setLabel(0, `frequency (${unit})`);
  spectrum.chart.setData([xs, s.levelDb, s.maxHoldDb || xs.map(() => null)]);
  lastSpectrum = { fftLength: s.fftLength, scale };
  state.spectrum = { points: xs.length, peak: s.peak || null, mainLobe: s.mainLobe || null,
                     fftLength: s.fftLength, segments: s.segments, averaged: s.averaged,
                     samplesPerBit: s.samplesPerBit, unit, axisLabel: spectrum.chart.axes[0].label,
                     peaks: s.peaks || [], maxHold: s.maxHoldDb || null, levelDb: s.levelDb,
                     marker: state.spectrum.marker };
  state.zoom.spectrum = spectrum.zoom;
  const list = peaks.map((p, i) => `${i + 1}: ${formatNumber(p.x, 4)}, ${p.db} dB`).join('; ');
  text('spectrum-note', `${list ? 'peaks ' + list + ' | ' : ''}` +
    (lobe ? `main lobe ${formatNumber(lobe.low, 3)} to ${formatNumber(lobe.high, 3)} | ` : '') +
    `Hann, ${s.segments} x ${s.fftLength}` + (s.averaged > 1 ? `, ${s.averaged} averaged` : ''));
}

function showWaterfall(view) {
  const w = view.waterfall;
  const range = spectrum.range().x;
  const binToX = { inverse: x => (lastSpectrum ? x / lastSpectrum.scale : -1) };
  if (w && lastSpectrum && w.fftLength !== lastSpectrum.fftLength) return;  // not the same bins
  state.waterfall = drawWaterfall(w, range, binToX);
  text('waterfall-note', w && w.rows && w.rows.length
    ? `${w.rows.length} spectra, newest at the top, ${w.binsPerColumn} bins a column` : 'waiting for spectra');
}

// --- the instrument's settings, held by the scope and shown from every view ---
async function setView(name, value) {
  const reply = await call('/view', { name, value });
  return reply;
}

for (const control of document.querySelectorAll('[data-setting]')) {
  control.addEventListener('change', () => {
    const value = control.type === 'checkbox' ? (control.checked ? 'on' : 'off') : control.value;
    if (value === '') return;  // half typed
    setView(control.dataset.setting, value);
  });
}

function showSettings(settings) {
  if (!settings) return;
  state.settings = settings;
  for (const control of document.querySelectorAll('[data-setting]')) {
    if (control === document.activeElement) continue;  // being edited
    const value = settings[control.dataset.setting];
    if (control.type === 'checkbox') control.checked = value === 'on';
    else if (String(control.value) !== String(value)) control.value = String(value);
  }
}

// --- run, hold and single shot ---
function showRunState() {
  text('run', state.hold ? 'run' : 'hold');
  text('run-state', state.single === 'armed' ? 'single: armed' : state.hold ? 'held' : 'running');
  document.getElementById('run-state').className = state.hold ? 'bad' : 'good';
}
document.getElementById('run').addEventListener('click', () => {
  state.hold = !state.hold;
  state.single = 'off';
  showRunState();
});
document.getElementById('single').addEventListener('click', () => {
  state.hold = false;
  state.single = 'armed';
  showRunState();
});

for (const [name, view] of [['waveform', waveform], ['eye', eye], ['spectrum', spectrum]]) {
  yRangeControl(document.querySelector(`.y-range[data-chart="${name}"]`), view);
  window.scopeCharts[name] = view;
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

function drawSignal(view) {
  const p = view.packets;
  state.samplesPerBit = view.samplesPerBit;
  state.packets = p;
  text('counters', `${p.received} packets, ${p.samples} samples, ${view.samplesPerBit} samples per bit` +
    (p.skipped ? `, ${p.skipped} packets not drawn` : ''));
  const fresh = drawWaveform(view);
  drawEye(view);
  drawSpectrum(view);
  showWaterfall(view);
  state.drawnVersion = view.version;
  return fresh;
}

function draw(view) {
  if (!view.chain) return;  // the first view may come before the chain was asked
  state.chain = view.chain;
  drawTap(view.chain.tap);
  drawStatistics(view.chain);
  drawControls(view.chain);
  drawFailures(view.chain);
  showSettings(view.settings);
  if (view.packets && !state.hold) {  // and before any analysis
    const triggered = drawSignal(view);
    if (state.single === 'armed' && triggered && view.waveform && view.waveform.level.length) {
      state.hold = true;
      state.single = 'done';
      showRunState();
    }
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
window.addEventListener('resize', () => { for (const view of [waveform, eye, spectrum]) view.resize(); });
showRunState();
connect();
