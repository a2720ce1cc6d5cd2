// The samples behind a live plot: columns over a sliding time window.

// A time step back larger than this means the robot's clock restarted: the history is dropped.
const RESTART_SECONDS = 1;

// Columns of samples [t, y1, y2, ...] over a sliding time window, in uPlot's data layout.
export class SampleWindow {
  constructor(seriesCount, seconds) {
    this.seconds = seconds;
    this.columns = Array.from({ length: seriesCount + 1 }, () => []);
    this.start = 0; // index of the oldest sample inside the window
  }

  clear() {
    for (const column of this.columns) column.length = 0;
    this.start = 0;
  }

  // Adds a sample; `values` has one number per series. Out-of-order samples are dropped, as uPlot
  // needs ascending times.
  push(t, values) {
    const times = this.columns[0];
    const last = times.length > this.start ? times[times.length - 1] : -Infinity;
    if (t < last - RESTART_SECONDS) {
      this.clear();
    } else if (t <= last) {
      return;
    }
    times.push(t);
    for (let i = 0; i < values.length; ++i) this.columns[i + 1].push(values[i]);
    while (times[this.start] < t - this.seconds) ++this.start;
    // Compact once the dropped head outweighs the live samples, keeping pushes amortised O(1).
    if (this.start > 64 && this.start > times.length / 2) {
      for (const column of this.columns) column.splice(0, this.start);
      this.start = 0;
    }
  }

  // The samples inside the window, one array per column.
  data() {
    return this.columns.map((column) => column.slice(this.start));
  }
}
