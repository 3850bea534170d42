// The waterfall: the scope's latest spectra as rows of colour, newest at the
// top, over the same frequencies as the spectrum chart shows (its zoom too),
// with the colour scale beside it.
'use strict';

// A perceptual map from dark blue through green to yellow, as t runs 0..1.
const waterfallStops = [[0, [13, 8, 135]], [0.25, [84, 2, 163]], [0.5, [33, 145, 140]],
                        [0.75, [122, 209, 81]], [1, [253, 231, 37]]];

function colourAt(t) {
  const x = Math.min(1, Math.max(0, t));
  for (let i = 1; i < waterfallStops.length; i++) {
    const [t1, c1] = waterfallStops[i], [t0, c0] = waterfallStops[i - 1];
    if (x <= t1) {
      const f = (x - t0) / (t1 - t0);
      return c0.map((v, k) => Math.round(v + f * (c1[k] - v)));
    }
  }
  return waterfallStops[waterfallStops.length - 1][1];
}

function drawColourBar(low, high) {
  const bar = document.getElementById('colour-bar');
  const ctx = bar.getContext('2d');
  for (let y = 0; y < bar.height; y++) {
    const [r, g, b] = colourAt(1 - y / (bar.height - 1));
    ctx.fillStyle = `rgb(${r},${g},${b})`;
    ctx.fillRect(0, y, bar.width, 1);
  }
  document.getElementById('colour-high').textContent = `${formatNumber(high, 3)} dB`;
  document.getElementById('colour-low').textContent = `${formatNumber(low, 3)} dB`;
}

// w: the view's waterfall; xRange: the spectrum chart's [from, to]; binToX: a bin's x there.
function drawWaterfall(w, xRange, binToX) {
  const canvas = document.getElementById('waterfall');
  const box = document.getElementById('waterfall-box');
  const width = Math.max(200, box.clientWidth - 70);
  if (canvas.width !== width) canvas.width = width;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#0d0887';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!w || !w.rows || w.rows.length === 0) return { rows: 0, columns: 0 };
  const low = w.lowestDb, high = Math.max(w.highestDb, w.lowestDb + 1);
  drawColourBar(low, high);
  const rowHeight = canvas.height / Math.max(w.rows.length, 40);
  const image = ctx.createImageData(canvas.width, 1);
  const [from, to] = xRange;
  const columns = w.rows[0].length;
  for (let r = 0; r < w.rows.length; r++) {
    const row = w.rows[r];
    for (let px = 0; px < canvas.width; px++) {
      const x = from + (to - from) * (px + 0.5) / canvas.width;
      // the column holding x: bins grouped binsPerColumn to a column
      let column = -1;
      const bin = binToX.inverse(x);
      if (bin >= 0) column = Math.floor(bin / w.binsPerColumn);
      const cell = column >= 0 && column < row.length ? row[column] : null;
      const [red, green, blue] = cell === null ? [13, 8, 135] : colourAt((cell - low) / (high - low));
      image.data.set([red, green, blue, 255], px * 4);
    }
    const top = Math.floor(r * rowHeight), bottom = Math.floor((r + 1) * rowHeight);
    for (let y = top; y < Math.max(bottom, top + 1); y++) ctx.putImageData(image, 0, y);
  }
  return { rows: w.rows.length, columns, lowestDb: low, highestDb: high };
}
