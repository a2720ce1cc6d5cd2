// Live plots of one robot over the last seconds: joint positions, joint torques and the TCP force
// of each arm. Samples go into column buffers at frame rate; the plots redraw when asked (the page
// asks at most ~10 times a second).
import uPlot from 'uplot';

import { SampleWindow } from './sample_window.js';

export const WINDOW_SECONDS = 10;
const PLOT_HEIGHT = 120;

// Distinct line colours, evenly spread in hue.
function palette(count) {
  return Array.from({ length: count }, (_, i) => `hsl(${Math.round((360 * i) / count)}, 70%, 62%)`);
}

// Short joint labels: the name without the robot's product prefix ("Olvar-L.arm1.joint1" ->
// "arm1.joint1").
function shortName(name, model) {
  const prefix = `${model}.`;
  return name.startsWith(prefix) ? name.slice(prefix.length) : name;
}

function makePlot(container, title, unit, labels, width) {
  const colors = palette(labels.length);
  const axisStyle = {
    stroke: '#aab2bd',
    grid: { stroke: '#2e343b' },
    ticks: { stroke: '#2e343b' },
  };
  return new uPlot(
    {
      title,
      width,
      height: PLOT_HEIGHT,
      pxAlign: 0,
      cursor: { show: false },
      legend: { show: true, live: false },
      scales: {
        x: { time: false, range: (u, min, max) => [max - WINDOW_SECONDS, max] },
      },
      axes: [
        { ...axisStyle, size: 28 },
        { ...axisStyle, size: 48, label: unit, labelSize: 14 },
      ],
      series: [
        { label: 't' },
        ...labels.map((label, i) => ({
          label,
          stroke: colors[i],
          width: 1.25,
          points: { show: false },
        })),
      ],
    },
    [[], ...labels.map(() => [])],
    container,
  );
}

export class RobotPlots {
  // `robot` is a record of parseRobotList.
  constructor(container, robot) {
    this.container = container;
    const joints = robot.joints.map((j) => shortName(j, robot.model));
    const forces = [];
    for (let arm = 1; arm <= robot.arms; ++arm) {
      for (const axis of ['fx', 'fy', 'fz']) {
        forces.push(robot.arms > 1 ? `arm${arm} ${axis}` : axis);
      }
    }
    this.arms = robot.arms;
    this.positions = new SampleWindow(joints.length, WINDOW_SECONDS);
    this.torques = new SampleWindow(joints.length, WINDOW_SECONDS);
    this.forces = new SampleWindow(forces.length, WINDOW_SECONDS);
    const width = this.width();
    this.plots = [
      [makePlot(container, 'Joint positions', 'rad | m', joints, width), this.positions],
      [makePlot(container, 'Joint torques', 'Nm | N', joints, width), this.torques],
    ];
    if (robot.arms > 0) {
      this.plots.push([makePlot(container, 'TCP force', 'N', forces, width), this.forces]);
    }
    this.changed = false;
    this.lastWidth = width;
    new ResizeObserver(() => this.resize()).observe(container);
  }

  width() {
    return Math.max(160, this.container.clientWidth);
  }

  // Takes a checked frame (parseLiveMessage).
  push(frame) {
    this.positions.push(frame.t, frame.q);
    this.torques.push(frame.t, frame.tau);
    const force = [];
    for (let arm = 0; arm < this.arms; ++arm) force.push(...frame.wrench[arm].slice(0, 3));
    this.forces.push(frame.t, force);
    this.changed = true;
  }

  redraw() {
    if (!this.changed) return;
    this.changed = false;
    for (const [plot, samples] of this.plots) plot.setData(samples.data());
  }

  // Only a new width resizes the plots: resizing them changes the container's height, which
  // would call this again.
  resize() {
    const width = this.width();
    if (width === this.lastWidth) return;
    this.lastWidth = width;
    for (const [plot] of this.plots) plot.setSize({ width, height: PLOT_HEIGHT });
  }
}
