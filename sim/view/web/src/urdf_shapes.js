// Reads the shapes of a URDF's links: each link's <visual> boxes, cylinders and spheres, from
// untrusted text with bounded counts, lengths and sizes. Only direct children are read
// (link > visual > geometry > shape), one level at a time, never by recursion; a visual with a
// number that is missing, not finite or out of bounds is left out. Works on any DOM elements.

export const MAX_VISUALS_PER_LINK = 32;
export const MAX_SHAPES = 4096; // of one robot
export const MAX_MATERIALS = 256;
const MAX_NUMBERS_TEXT = 256; // characters of one numeric attribute
export const MAX_OFFSET = 1000; // m, of a shape's origin along each axis
export const MAX_ANGLE = 100; // rad, of each roll, pitch and yaw
export const MAX_EXTENT = 100; // m, of a box's edge, a radius or a length

// Exactly `count` finite numbers within ±`bound` in `text`; null otherwise.
export function readNumbers(text, count, bound) {
  if (typeof text !== 'string' || text.length > MAX_NUMBERS_TEXT) return null;
  const tokens = text.trim().split(/\s+/);
  if (tokens.length !== count || tokens.some((t) => t === '')) return null;
  const values = tokens.map(Number);
  return values.every((v) => Number.isFinite(v) && Math.abs(v) <= bound) ? values : null;
}

export function firstChild(element, name) {
  for (const child of element.children) {
    if (child.nodeName === name) return child;
  }
  return null;
}

// The [red, green, blue] of a <material> element's <color rgba>: null without one, undefined
// when its rgba is not four numbers from 0 to 1.
export function readColour(material) {
  const color = material && firstChild(material, 'color');
  if (!color) return null;
  const rgba = readNumbers(color.getAttribute('rgba'), 4, 1);
  if (!rgba || rgba.some((v) => v < 0)) return undefined;
  return rgba.slice(0, 3);
}

// The robot's named colours, its top-level <material> elements under `root`: {colours (a Map by
// name), bad: the elements with a bad colour or beyond the first MAX_MATERIALS}.
export function readColours(root) {
  const colours = new Map();
  const bad = [];
  let seen = 0;
  for (const element of root.children) {
    if (element.nodeName !== 'material') continue;
    const colour = ++seen > MAX_MATERIALS ? undefined : readColour(element);
    const name = element.getAttribute('name');
    if (colour === undefined) {
      bad.push(element);
    } else if (name !== null && colour !== null && !colours.has(name)) {
      colours.set(name, colour);
    }
  }
  return { colours, bad };
}

// The sizes of a shape element: [x, y, z] edges of a box, [radius, radius, length] of a cylinder,
// [radius, radius, radius] of a sphere; null when a size is bad or not positive.
function readSize(shape) {
  let size = null;
  if (shape.nodeName === 'box') {
    size = readNumbers(shape.getAttribute('size'), 3, MAX_EXTENT);
  } else if (shape.nodeName === 'cylinder') {
    const radius = readNumbers(shape.getAttribute('radius'), 1, MAX_EXTENT);
    const length = readNumbers(shape.getAttribute('length'), 1, MAX_EXTENT);
    size = radius && length && [radius[0], radius[0], length[0]];
  } else if (shape.nodeName === 'sphere') {
    const radius = readNumbers(shape.getAttribute('radius'), 1, MAX_EXTENT);
    size = radius && [radius[0], radius[0], radius[0]];
  }
  return size && size.every((v) => v > 0) ? size : null;
}

// One <visual>: {kind: 'mesh'}, a shape {kind, xyz, rpy, size, rgb, badColour}, or null when it
// cannot be drawn. `rgb` is the visual's own colour, else the one of `colours` it names, else
// null; `badColour` tells that its own colour was there but bad.
export function readVisual(visual, colours) {
  const origin = firstChild(visual, 'origin');
  const xyz = origin?.hasAttribute('xyz')
    ? readNumbers(origin.getAttribute('xyz'), 3, MAX_OFFSET)
    : [0, 0, 0];
  const rpy = origin?.hasAttribute('rpy')
    ? readNumbers(origin.getAttribute('rpy'), 3, MAX_ANGLE)
    : [0, 0, 0];
  const geometry = firstChild(visual, 'geometry');
  const shape = geometry?.firstElementChild;
  if (!xyz || !rpy || !shape) return null;
  if (shape.nodeName === 'mesh') return { kind: 'mesh' };
  const size = readSize(shape);
  if (!size) return null;
  const material = firstChild(visual, 'material');
  const own = readColour(material);
  const rgb = own ?? colours.get(material?.getAttribute('name')) ?? null;
  return { kind: shape.nodeName, xyz, rpy, size, rgb, badColour: own === undefined };
}

// The visuals of one <link> element: {shapes, meshes (the <visual> elements of meshes), ignored,
// badColours}. At most MAX_VISUALS_PER_LINK visuals are read, and shapes only while fewer than
// `room` have been taken; the others count as ignored.
export function readLinkVisuals(link, colours, room) {
  const read = { shapes: [], meshes: [], ignored: 0, badColours: 0 };
  let visuals = 0;
  for (const visual of link.children) {
    if (visual.nodeName !== 'visual') continue;
    ++visuals;
    const one =
      visuals <= MAX_VISUALS_PER_LINK && read.shapes.length < room
        ? readVisual(visual, colours)
        : null;
    if (one === null) {
      ++read.ignored;
    } else if (one.kind === 'mesh') {
      read.meshes.push(visual);
    } else {
      read.shapes.push(one);
      if (one.badColour) ++read.badColours;
    }
  }
  return read;
}
