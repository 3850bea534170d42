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
// Drawn again only when its rows, the range or the width change: the rows come
// with new spectra, far less often than views.
let waterfallDrawn = '';
function drawWaterfall(w, xRange, binToX) {
  const canvas = document.getElementById('waterfall');
  const box = document.getElementById('waterfall-box');
  const width = Math.max(200, box.clientWidth - 70);
  const rows = w && w.rows ? w.rows : [];
  const columns = rows.length ? rows[0].length : 0;
  const summary = { rows: rows.length, columns, lowestDb: w ? w.lowestDb : 0, highestDb: w ? w.highestDb : 0 };
  const key = JSON.stringify([width, xRange, rows.length, rows.length ? rows[0] : null, summary.lowestDb,
                              summary.highestDb]);
  if (key === waterfallDrawn) return summary;
  waterfallDrawn = key;
  if (canvas.width !== width) canvas.width = width;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#0d0887';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (rows.length === 0) return summary;
  const low = w.lowestDb, high = Math.max(w.highestDb, w.lowestDb + 1);
  drawColourBar(low, high);
  // The column under each pixel, once for every row.
  const [from, to] = xRange;
  const columnAt = new Int32Array(canvas.width);
  for (let px = 0; px < canvas.width; px++) {
    const bin = binToX.inverse(from + (to - from) * (px + 0.5) / canvas.width);
    columnAt[px] = bin >= 0 ? Math.floor(bin / w.binsPerColumn) : -1;
  }
  const rowHeight = canvas.height / Math.max(rows.length, 40);
  const image = ctx.createImageData(canvas.width, canvas.height);
  const background = waterfallStops[0][1];
  for (let y = 0; y < canvas.height; y++) {
    const row = rows[Math.floor(y / rowHeight)];
    for (let px = 0; px < canvas.width; px++) {
      const column = columnAt[px];
      const cell = row && column >= 0 && column < row.length ? row[column] : null;
      const [red, green, blue] = cell === null ? background : colourAt((cell - low) / (high - low));
      const at = (y * canvas.width + px) * 4;
      image.data[at] = red; image.data[at + 1] = green; image.data[at + 2] = blue; image.data[at + 3] = 255;
    }
  }
  ctx.putImageData(image, 0, 0);
  return Object.assign(summary, { lowestDb: low, highestDb: high });
}
