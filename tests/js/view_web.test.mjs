// Checks of the live view's input validation and plot windows (node --test).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  capText,
  MAX_LIVE_MESSAGE,
  MAX_TEXT,
  parseLiveMessage,
  parseRobotList,
} from '../../sim/view/web/src/messages.js';
import { SampleWindow } from '../../sim/view/web/src/sample_window.js';

const ROBOT = { serial: 'Olvar-L-123456', model: 'Olvar-L', joints: ['a.j1', 'a.j2'], arms: 1 };
const ROBOTS = new Map([[ROBOT.serial, ROBOT]]);

function frame(changes = {}) {
  return {
    type: 'frame', serial: ROBOT.serial, t: 12.5, mode: 'NRT_JOINT_POSITION', operational: true,
    system_state: 'OPERATING', safety_state: 'NORMAL', q: [0.1, -0.2], q_d: [0.1, -0.2],
    tau: [1, 2], wrench: [[1, 2, 3, 4, 5, 6]], late: 0, ...changes,
  };
}

function event(changes = {}) {
  return { type: 'event', serial: ROBOT.serial, t: 1, level: 2, id: 3102, description: 'x', ...changes };
}

describe('parseRobotList', () => {
  test('takes a valid list', () => {
    const robots = parseRobotList(JSON.stringify({ robots: [ROBOT] }));
    assert.deepEqual(robots, [ROBOT]);
  });

  const bad = [
    ['not JSON', '{"robots":'],
    ['no list', JSON.stringify({ robot: [] })],
    ['list not an array', JSON.stringify({ robots: {} })],
    ['repeated serial', JSON.stringify({ robots: [ROBOT, ROBOT] })],
    ['empty serial', JSON.stringify({ robots: [{ ...ROBOT, serial: '' }] })],
    ['serial with a newline', JSON.stringify({ robots: [{ ...ROBOT, serial: 'a\nb' }] })],
    ['joint name with a quote', JSON.stringify({ robots: [{ ...ROBOT, joints: ['a"]'] }] })],
    ['repeated joint', JSON.stringify({ robots: [{ ...ROBOT, joints: ['j', 'j'] }] })],
    ['joints not strings', JSON.stringify({ robots: [{ ...ROBOT, joints: [1] }] })],
    ['fractional arms', JSON.stringify({ robots: [{ ...ROBOT, arms: 1.5 }] })],
    ['negative arms', JSON.stringify({ robots: [{ ...ROBOT, arms: -1 }] })],
    ['model not a string', JSON.stringify({ robots: [{ ...ROBOT, model: 7 }] })],
    ['too many robots', JSON.stringify({ robots: Array.from({ length: 33 }, (_, i) => ({ ...ROBOT, serial: `s${i}` })) })],
    ['too large', JSON.stringify({ robots: [], pad: 'x'.repeat(300 * 1024) })],
  ];
  for (const [name, body] of bad) {
    test(`refuses ${name}`, () => assert.throws(() => parseRobotList(body)));
  }

  test('cuts a long model name', () => {
    const [robot] = parseRobotList(JSON.stringify({ robots: [{ ...ROBOT, model: 'm'.repeat(1000) }] }));
    assert.equal(robot.model.length, MAX_TEXT + 1);
  });
});

describe('parseLiveMessage', () => {
  test('takes a frame', () => {
    const msg = parseLiveMessage(JSON.stringify(frame({ late: 3, operational: false })), ROBOTS);
    assert.equal(msg.type, 'frame');
    assert.deepEqual(msg.q, [0.1, -0.2]);
    assert.deepEqual(msg.wrench, [[1, 2, 3, 4, 5, 6]]);
    assert.equal(msg.late, 3);
    assert.equal(msg.operational, false);
    assert.equal(msg.systemState, 'OPERATING');
    assert.equal(msg.status, '');
  });

  test('takes the operational status when given', () => {
    const msg = parseLiveMessage(JSON.stringify(frame({ status: 'Ready' })), ROBOTS);
    assert.equal(msg.status, 'Ready');
  });

  test('takes an event and cuts its description', () => {
    const msg = parseLiveMessage(JSON.stringify(event({ description: 'd'.repeat(5000) })), ROBOTS);
    assert.equal(msg.type, 'event');
    assert.equal(msg.id, 3102);
    assert.equal(msg.description, `${'d'.repeat(MAX_TEXT)}…`);
  });

  const bad = [
    ['not JSON', 'frame'],
    ['an array', '[]'],
    ['unknown type', JSON.stringify(frame({ type: 'state' }))],
    ['unknown serial', JSON.stringify(frame({ serial: 'other' }))],
    ['serial from the prototype', JSON.stringify(frame({ serial: '__proto__' }))],
    ['time as a string', JSON.stringify(frame({ t: '1' }))],
    ['infinite time', JSON.stringify(frame()).replace('"t":12.5', '"t":1e999')],
    ['short q', JSON.stringify(frame({ q: [0.1] }))],
    ['long q_d', JSON.stringify(frame({ q_d: [0, 0, 0] }))],
    ['tau with null', JSON.stringify(frame({ tau: [1, null] }))],
    ['q with an overflowing number', JSON.stringify(frame()).replace('"q":[0.1,', '"q":[-1e400,')],
    ['wrench for two arms', JSON.stringify(frame({ wrench: [[0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0]] }))],
    ['wrench of five values', JSON.stringify(frame({ wrench: [[0, 0, 0, 0, 0]] }))],
    ['operational as a number', JSON.stringify(frame({ operational: 1 }))],
    ['mode missing', JSON.stringify(frame({ mode: undefined }))],
    ['status as a number', JSON.stringify(frame({ status: 3 }))],
    ['negative late count', JSON.stringify(frame({ late: -1 }))],
    ['fractional late count', JSON.stringify(frame({ late: 0.5 }))],
    ['event level as text', JSON.stringify(event({ level: 'INFO' }))],
    ['event id out of range', JSON.stringify(event({ id: 2 ** 31 }))],
    ['event description missing', JSON.stringify(event({ description: undefined }))],
    ['too long', JSON.stringify(frame({ pad: 'x'.repeat(MAX_LIVE_MESSAGE) }))],
    ['binary data', new ArrayBuffer(8)],
  ];
  for (const [name, data] of bad) {
    test(`refuses ${name}`, () => assert.throws(() => parseLiveMessage(data, ROBOTS)));
  }

  test('keeps a deeply nested message from the stack', () => {
    assert.throws(() => parseLiveMessage('['.repeat(60000), ROBOTS));
  });
});

describe('capText', () => {
  test('keeps short text and cuts long text', () => {
    assert.equal(capText('abc'), 'abc');
    assert.equal(capText('x'.repeat(MAX_TEXT)), 'x'.repeat(MAX_TEXT));
    assert.equal(capText('x'.repeat(MAX_TEXT + 1)), `${'x'.repeat(MAX_TEXT)}…`);
  });
});

describe('SampleWindow', () => {
  test('keeps only the last seconds', () => {
    const w = new SampleWindow(1, 10);
    for (let i = 0; i <= 300; ++i) w.push(i * 0.1, [i]);
    const [t, y] = w.data();
    assert.ok(Math.abs(t[0] - 20) < 1e-9, `oldest sample at ${t[0]}`);
    assert.ok(Math.abs(t[t.length - 1] - 30) < 1e-9);
    assert.equal(y[y.length - 1], 300);
    assert.equal(t.length, y.length);
  });

  test('drops a sample that is not newer', () => {
    const w = new SampleWindow(2, 10);
    w.push(5, [1, 2]);
    w.push(5, [3, 4]);
    w.push(4.5, [5, 6]);
    assert.deepEqual(w.data(), [[5], [1], [2]]);
  });

  test('starts afresh when the clock goes back', () => {
    const w = new SampleWindow(1, 10);
    w.push(100, [1]);
    w.push(101, [2]);
    w.push(0.5, [3]);
    assert.deepEqual(w.data(), [[0.5], [3]]);
  });

  test('stays consistent across many compactions', () => {
    const w = new SampleWindow(1, 1);
    for (let i = 0; i < 5000; ++i) w.push(i * 0.02, [i]);
    const [t, y] = w.data();
    assert.ok(w.columns[0].length < 200, 'old samples are released');
    assert.equal(y[y.length - 1], 4999);
    for (let i = 1; i < t.length; ++i) assert.ok(t[i] > t[i - 1]);
    assert.ok(t[t.length - 1] - t[0] <= 1 + 1e-9);
  });
});
