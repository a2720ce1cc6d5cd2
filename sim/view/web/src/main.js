// korvo-sim's live view: loads the robot list, builds the 3D scene and the side panels, and
// applies what /live sends. `window.korvoView` exposes the page's state to browser tests.
import 'uplot/dist/uPlot.min.css';
import '../style.css';

import { fetchText } from './fetch_bounded.js';
import { LiveSocket } from './live_socket.js';
import { capText, MAX_ROBOT_LIST, parseLiveMessage, parseRobotList } from './messages.js';
import { RobotPanel } from './panel.js';
import { drawnParts, loadRobotModel } from './robot_model.js';
import { RobotScene } from './scene.js';

const MAX_ERRORS = 100; // errors kept in korvoView.errors, the oldest dropped first
const REDRAW_MS = 100; // panels and plots redraw at most this often
const RETRY_MS = 1000;

const view = { ready: false, errors: [], robots: Object.create(null) };
window.korvoView = view;

function reportError(text) {
  const shown = capText(String(text));
  view.errors.push(shown);
  if (view.errors.length > MAX_ERRORS) view.errors.splice(0, view.errors.length - MAX_ERRORS);
  const line = document.getElementById('last-error');
  line.textContent = shown;
  line.hidden = false;
}

function messageOf(error) {
  return error instanceof Error ? error.message : String(error);
}

window.addEventListener('error', (event) => {
  reportError(`page: ${event.error ? messageOf(event.error) : event.message}`);
});
window.addEventListener('unhandledrejection', (event) => {
  reportError(`page: ${messageOf(event.reason)}`);
});

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The robot list, asked for again every second until korvo-sim gives a valid one.
async function loadRobotList() {
  for (;;) {
    try {
      return parseRobotList(await fetchText('/robots.json', MAX_ROBOT_LIST));
    } catch (error) {
      reportError(`robots.json: ${messageOf(error)}`);
      await sleep(RETRY_MS);
    }
  }
}

function setConnection(connected) {
  const node = document.getElementById('connection');
  node.textContent = connected ? 'connected' : 'disconnected';
  node.className = connected ? 'connected' : 'disconnected';
}

// One robot of the page: its record, panel, 3D model (once loaded) and the frames applied to it.
class RobotView {
  constructor(robot, panel, scene) {
    this.robot = robot;
    this.panel = panel;
    this.scene = scene;
    this.model = null;
    this.joints = null; // URDFJoints in the order of robot.joints
    this.pendingQ = null; // the latest q that came before the model
    this.applied = 0; // frames whose q reached the model
    this.exposed = {
      frames: 0,
      mode: '',
      jointAngles: () => (this.joints ? this.joints.map((joint) => joint.angle) : []),
      // The counts of drawnParts, null before the model is loaded.
      drawn: () => (this.model ? drawnParts(this.model) : null),
    };
  }

  modelLoaded(model, index) {
    this.model = model;
    this.joints = this.robot.joints.map((name) => model.joints[name]);
    this.scene?.addRobot(model, index);
    this.panel.showModelState('loaded', false);
    if (this.pendingQ) this.applyQ(this.pendingQ);
  }

  applyQ(q) {
    if (!this.model) {
      this.pendingQ = q;
      return;
    }
    this.pendingQ = null;
    // Drawn again only when a joint moved: a robot at rest costs the browser nothing.
    let moved = false;
    for (let i = 0; i < q.length; ++i) moved = this.joints[i].setJointValue(q[i]) || moved;
    // The camera turns to the robots in their first posture, not in the URDF's zero posture.
    if (this.applied === 0) this.scene?.robotPosed();
    ++this.applied;
    if (moved) this.scene?.invalidate();
  }

  takeFrame(frame) {
    ++this.exposed.frames;
    this.exposed.mode = frame.mode;
    this.panel.showFrame(frame);
    this.applyQ(frame.q);
  }
}

async function start() {
  const robots = await loadRobotList();
  const byName = new Map(robots.map((robot) => [robot.serial, robot]));

  let scene = null;
  try {
    scene = new RobotScene(document.getElementById('view3d'), robots.length);
  } catch (error) {
    reportError(`3D view: ${messageOf(error)}`);
    document.getElementById('view3d').textContent = 'The 3D view needs WebGL.';
  }

  const panels = document.getElementById('robots');
  const views = new Map();
  for (const robot of robots) {
    const robotView = new RobotView(robot, new RobotPanel(panels, robot), scene);
    views.set(robot.serial, robotView);
    view.robots[robot.serial] = robotView.exposed;
  }
  const updateReady = () => {
    view.ready = [...views.values()].every((v) => v.model !== null && v.applied > 0);
  };

  updateReady(); // a page without robots is ready at once

  robots.forEach((robot, index) => {
    const robotView = views.get(robot.serial);
    loadRobotModel(robot, reportError)
      .then((model) => {
        robotView.modelLoaded(model, index);
        updateReady();
      })
      .catch((error) => {
        reportError(`${robot.serial}: URDF: ${messageOf(error)}`);
        robotView.panel.showModelState('failed', true);
      });
  });

  new LiveSocket({
    onOpen: () => {
      setConnection(true);
      // korvo-sim sends its recent events on every connection: start the lists afresh.
      for (const v of views.values()) v.panel.clearEvents();
    },
    onClose: () => setConnection(false),
    onMessage: (data) => {
      let message;
      try {
        message = parseLiveMessage(data, byName);
      } catch (error) {
        reportError(`live: ${messageOf(error)}`);
        return;
      }
      const robotView = views.get(message.serial);
      if (message.type === 'frame') {
        robotView.takeFrame(message);
        if (!view.ready) updateReady();
      } else {
        robotView.panel.addEvent(message);
      }
    },
  });

  setInterval(() => {
    for (const v of views.values()) v.panel.redraw();
  }, REDRAW_MS);
}

start();
