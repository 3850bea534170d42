// The page's charts as bench instruments: uPlot charts with tick labels that
// keep enough digits, drag to zoom and double click to reset, a y range that
// is automatic or fixed, and a click handler for cursors.
'use strict';

// Tick labels with as many decimals as the tick spacing needs, so neighbours never
// read the same; the last ones drawn are kept in axes, by "chart.x" and "chart.y".
function tickLabels(axes, name) {
  return (u, splits, axis, space, increment) => {
    const step = Math.abs(increment) || 1;
    const decimals = Math.min(12, Math.max(0, Math.ceil(-Math.log10(step) - 1e-9)));
    const labels = splits.map(v => (Math.abs(v) < step / 1e6 ? 0 : v).toFixed(decimals));
    axes[`${name}.${axis === 0 ? 'x' : 'y'}`] = labels;
    return labels;
  };
}

// The SI prefix that keeps a span of seconds short: [factor, unit].
function secondsScale(span) {
  for (const [factor, unit] of [[1, 's'], [1e3, 'ms'], [1e6, '\u00b5s'], [1e9, 'ns']])
    if (span * factor >= 1) return [factor, unit];
  return [1e12, 'ps'];
}

// Hz, kHz, MHz or GHz, whichever keeps the highest frequency shown short: [factor, unit].
function hertzScale(highest) {
  for (const [factor, unit] of [[1e-9, 'GHz'], [1e-6, 'MHz'], [1e-3, 'kHz']])
    if (highest * factor >= 1) return [factor, unit];
  return [1, 'Hz'];
}

function formatNumber(value, digits = 4) {
  return Number.isInteger(value) ? String(value) : Number(value).toPrecision(digits);
}

function dataRange(low, high) {
  if (low == null || high == null || !isFinite(low) || !isFinite(high)) return [0, 1];
  if (low === high) return [low - 1, high + 1];
  return [low, high];
}

// A chart of `id` with zoom: view.zoom ([x0, x1] or null) and view.yFixed
// ([y0, y1] or null, set from the page's y-range controls). onClick(x, y) gets
// a click that was not a drag, in the axes' units.
function instrumentChart(id, axes, xLabel, yLabel, series, { height = 180, yFixed = null, hooks = {},
                                                             onClick = null } = {}) {
  const view = { zoom: null, yFixed };
  const element = document.getElementById(id);
  const width = () => Math.max(300, element.clientWidth - 10);
  const drawHooks = hooks.draw || [];
  const chart = new uPlot({
    width: width(), height,
    scales: {
      x: { time: false, range: (u, low, high) => view.zoom || dataRange(low, high) },
      y: { range: (u, low, high) => view.yFixed || dataRange(low, high) },
    },
    // Compact axes: the plotting area keeps most of a short chart.
    axes: [{ label: xLabel, values: tickLabels(axes, id), size: 30, labelSize: 16, labelGap: 0 },
           { label: yLabel, values: tickLabels(axes, id), size: 50, labelSize: 16, labelGap: 0 }],
    legend: { show: false },
    cursor: { drag: { x: true, y: false, setScale: false }, points: { show: false } },
    series: [{}].concat(series),
    hooks: Object.assign({}, hooks, {
      draw: drawHooks,
      setSelect: [u => {
        if (u.select.width > 3) {
          const from = u.posToVal(u.select.left, 'x'), to = u.posToVal(u.select.left + u.select.width, 'x');
          view.zoom = [Math.min(from, to), Math.max(from, to)];
          u.setData(u.data, true);
        }
        u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
      }],
    }),
  }, [[]].concat(series.map(() => [])), element);
  let downAt = null;
  chart.over.addEventListener('mousedown', e => { downAt = [e.clientX, e.clientY]; });
  chart.over.addEventListener('mouseup', e => {
    if (!onClick || !downAt) return;
    if (Math.abs(e.clientX - downAt[0]) < 3 && Math.abs(e.clientY - downAt[1]) < 3)
      onClick(chart.posToVal(e.offsetX, 'x'), chart.posToVal(e.offsetY, 'y'));
    downAt = null;
  });
  chart.over.addEventListener('dblclick', () => { view.zoom = null; chart.setData(chart.data, true); });
  view.chart = chart;
  view.resize = () => chart.setSize({ width: width(), height });
  view.setZoom = range => { view.zoom = range; chart.setData(chart.data, true); };
  view.range = () => ({ x: [chart.scales.x.min, chart.scales.x.max], y: [chart.scales.y.min, chart.scales.y.max] });
  view.setLabel = (axis, label) => {
    if (chart.axes[axis].label === label) return;
    chart.axes[axis].label = label;
    chart.redraw(false, true);
  };
  return view;
}

// The y-range control of a chart: automatic, or fixed between two numbers, and
// "autoscale" (zoom off, automatic y).
function yRangeControl(box, view, onChange) {
  const mode = document.createElement('select');
  for (const [value, label] of [['auto', 'y auto'], ['fixed', 'y fixed']]) {
    const option = document.createElement('option');
    option.value = value; option.textContent = label;
    mode.appendChild(option);
  }
  const low = Object.assign(document.createElement('input'), { type: 'number', step: 'any', title: 'y from' });
  const high = Object.assign(document.createElement('input'), { type: 'number', step: 'any', title: 'y to' });
  const autoscale = Object.assign(document.createElement('button'), { type: 'button', textContent: 'autoscale' });
  low.className = high.className = 'small';
  if (view.yFixed) { mode.value = 'fixed'; [low.value, high.value] = view.yFixed; }
  const apply = () => {
    const a = Number(low.value), b = Number(high.value);
    view.yFixed = mode.value === 'fixed' && low.value !== '' && high.value !== '' && a !== b
      ? [Math.min(a, b), Math.max(a, b)] : null;
    view.chart.setData(view.chart.data, true);
    if (onChange) onChange();
  };
  mode.addEventListener('change', () => {
    if (mode.value === 'fixed' && (low.value === '' || high.value === '')) {
      const { y } = view.range();
      low.value = formatNumber(y[0]); high.value = formatNumber(y[1]);
    }
    apply();
  });
  low.addEventListener('change', apply);
  high.addEventListener('change', apply);
  autoscale.addEventListener('click', () => { mode.value = 'auto'; view.zoom = null; apply(); });
  box.append(mode, low, high, autoscale);
}
