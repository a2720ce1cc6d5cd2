// Checks of everything the page receives from korvo-sim: the robot list and the live messages.
// Each check returns a plain record or throws; nothing from the network reaches the page unchecked.

export const MAX_TEXT = 200; // characters of peer text the page shows
export const MAX_ROBOTS = 32;
export const MAX_JOINTS = 64;
export const MAX_ARMS = 4;
export const MAX_LIVE_MESSAGE = 64 * 1024; // characters of one live message
export const MAX_ROBOT_LIST = 256 * 1024; // characters of robots.json

// Peer text cut to what the page shows.
export function capText(text) {
  return text.length > MAX_TEXT ? `${text.slice(0, MAX_TEXT)}…` : text;
}

function fail(what) {
  throw new Error(what);
}

function isObject(v) {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function text(v, what) {
  if (typeof v !== 'string') fail(`${what} is not a string`);
  return capText(v);
}

function finite(v, what) {
  if (typeof v !== 'number' || !Number.isFinite(v)) fail(`${what} is not a finite number`);
  return v;
}

function integer(v, what, min, max) {
  if (!Number.isInteger(v) || v < min || v > max) fail(`${what} is not an integer in range`);
  return v;
}

function bool(v, what) {
  if (typeof v !== 'boolean') fail(`${what} is not a boolean`);
  return v;
}

function vector(v, length, what) {
  if (!Array.isArray(v) || v.length !== length) fail(`${what} does not have ${length} values`);
  for (let i = 0; i < length; ++i) finite(v[i], what);
  return v;
}

// A serial is also a URL path segment and a map key: printable, bounded, no control characters.
function serialOf(v, what) {
  if (typeof v !== 'string' || v.length === 0 || v.length > 128) fail(`${what} is not a serial`);
  for (let i = 0; i < v.length; ++i) {
    const c = v.charCodeAt(i);
    if (c < 0x20 || c === 0x7f) fail(`${what} has a control character`);
  }
  return v;
}

// The body of /robots.json: [{serial, model, joints, arms}], serials unique.
export function parseRobotList(body) {
  if (typeof body !== 'string' || body.length > MAX_ROBOT_LIST) fail('robots.json is too large');
  const doc = JSON.parse(body);
  if (!isObject(doc) || !Array.isArray(doc.robots)) fail('robots.json has no robot list');
  if (doc.robots.length > MAX_ROBOTS) fail(`robots.json lists more than ${MAX_ROBOTS} robots`);
  const seen = new Set();
  return doc.robots.map((r, index) => {
    const what = `robots.json robot ${index}`;
    if (!isObject(r)) fail(`${what} is not an object`);
    const serial = serialOf(r.serial, `${what} serial`);
    if (seen.has(serial)) fail(`${what} repeats serial ${capText(serial)}`);
    seen.add(serial);
    if (!Array.isArray(r.joints) || r.joints.length > MAX_JOINTS) {
      fail(`${what} joints are not a list`);
    }
    const joints = r.joints.map((j) => {
      if (typeof j !== 'string' || !isName(j)) fail(`${what} has an invalid joint name`);
      return j;
    });
    if (new Set(joints).size !== joints.length) fail(`${what} repeats a joint`);
    return {
      serial,
      model: text(r.model, `${what} model`),
      joints,
      arms: integer(r.arms, `${what} arms`, 0, MAX_ARMS),
    };
  });
}

// URDF link and joint names the page accepts: they end up in CSS selectors inside the URDF loader.
export function isName(v) {
  if (typeof v !== 'string' || v.length === 0 || v.length > 128) return false;
  for (let i = 0; i < v.length; ++i) {
    const c = v.charCodeAt(i);
    const ok =
      (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) ||
      c === 0x2d || c === 0x2e || c === 0x5f || c === 0x2f;
    if (!ok) return false;
  }
  return true;
}

// One text message of /live, checked against the robots it may name (a Map serial -> robot of
// parseRobotList). Returns {type: 'frame', ...} or {type: 'event', ...}; throws on anything else.
export function parseLiveMessage(data, robots) {
  if (typeof data !== 'string') fail('live message is not text');
  if (data.length > MAX_LIVE_MESSAGE) fail('live message is too large');
  let msg;
  try {
    msg = JSON.parse(data);
  } catch {
    fail('live message is not JSON');
  }
  if (!isObject(msg)) fail('live message is not an object');
  if (typeof msg.serial !== 'string') fail('live message has no serial');
  const robot = robots.get(msg.serial);
  if (!robot) fail(`live message names unknown robot ${capText(msg.serial)}`);
  const t = finite(msg.t, 'live message time');
  if (msg.type === 'frame') {
    const n = robot.joints.length;
    const wrench = msg.wrench;
    if (!Array.isArray(wrench) || wrench.length !== robot.arms) {
      fail(`frame wrench does not have ${robot.arms} arms`);
    }
    return {
      type: 'frame',
      serial: robot.serial,
      t,
      mode: text(msg.mode, 'frame mode'),
      operational: bool(msg.operational, 'frame operational'),
      // korvo-sim also names the operational status; optional, as the page does without it.
      status: msg.status === undefined ? '' : text(msg.status, 'frame status'),
      systemState: text(msg.system_state, 'frame system state'),
      safetyState: text(msg.safety_state, 'frame safety state'),
      q: vector(msg.q, n, 'frame q'),
      qDesired: vector(msg.q_d, n, 'frame q_d'),
      tau: vector(msg.tau, n, 'frame tau'),
      wrench: wrench.map((w) => vector(w, 6, 'frame wrench')),
      late: integer(msg.late, 'frame late', 0, Number.MAX_SAFE_INTEGER),
    };
  }
  if (msg.type === 'event') {
    return {
      type: 'event',
      serial: robot.serial,
      t,
      level: integer(msg.level, 'event level', -(2 ** 31), 2 ** 31 - 1),
      id: integer(msg.id, 'event id', -(2 ** 31), 2 ** 31 - 1),
      description: text(msg.description, 'event description'),
    };
  }
  fail('live message has an unknown type');
}
