// The side panel of one robot: identity, mode, operational status, late commands, the latest
// events and its plots. Peer text goes in through textContent only.
import { RobotPlots } from './plots.js';

export const EVENTS_SHOWN = 8;
const LEVEL_NAMES = ['UNKNOWN', 'INFO', 'WARNING', 'ERROR', 'CRITICAL'];

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A "name: value" row of the status list; returns the value's node.
function row(list, name) {
  list.append(element('dt', '', name));
  const value = element('dd', '', '–');
  list.append(value);
  return value;
}

export class RobotPanel {
  // `robot` is a record of parseRobotList.
  constructor(parent, robot) {
    const section = element('section', 'robot');
    const title = element('h2');
    title.append(element('span', 'serial', robot.serial), element('span', 'model', robot.model));
    section.append(title);

    const status = element('dl', 'status');
    this.mode = row(status, 'mode');
    this.state = row(status, 'state');
    this.late = row(status, 'late commands');
    this.model = row(status, '3D model');
    this.model.textContent = 'loading';
    section.append(status);

    const plots = element('div', 'plots');
    section.append(plots);

    section.append(element('h3', '', 'Events'));
    this.events = element('ol', 'events');
    section.append(this.events);
    parent.append(section);

    this.plots = new RobotPlots(plots, robot);
    this.frame = null;
    this.eventList = [];
    this.changed = false;
  }

  showFrame(frame) {
    this.frame = frame;
    this.plots.push(frame);
    this.changed = true;
  }

  // Keeps the newest events first.
  addEvent(event) {
    this.eventList.unshift(event);
    if (this.eventList.length > EVENTS_SHOWN) this.eventList.length = EVENTS_SHOWN;
    this.changed = true;
  }

  clearEvents() {
    this.eventList = [];
    this.changed = true;
  }

  showModelState(text, failed) {
    this.model.textContent = text;
    this.model.classList.toggle('alert', failed);
  }

  // Brings the DOM and plots up to date with what came in since the last call.
  redraw() {
    this.plots.redraw();
    if (!this.changed) return;
    this.changed = false;
    const frame = this.frame;
    if (frame) {
      this.mode.textContent = frame.mode;
      const status = frame.status || (frame.operational ? 'operational' : 'not operational');
      this.state.textContent = `${frame.systemState} / ${frame.safetyState} · ${status}`;
      this.state.classList.toggle('alert', !frame.operational);
      this.late.textContent = String(frame.late);
      this.late.classList.toggle('warn', frame.late > 0);
    }
    const items = this.eventList.map((event) => {
      const level = LEVEL_NAMES[event.level] ?? `level ${event.level}`;
      const item = element('li', `level-${LEVEL_NAMES[event.level] ? event.level : 0}`);
      item.append(
        element('span', 'time', `${event.t.toFixed(3)} s`),
        element('span', 'level', level),
        element('span', 'id', `#${event.id}`),
        element('span', 'description', event.description),
      );
      return item;
    });
    this.events.replaceChildren(...items);
  }
}
