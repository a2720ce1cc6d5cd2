// Checks of what the live view takes from the visual elements of a URDF (node --test).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  MAX_ANGLE,
  MAX_EXTENT,
  MAX_MATERIALS,
  MAX_OFFSET,
  MAX_VISUALS_PER_LINK,
  readColours,
  readLinkVisuals,
  readNumbers,
  readVisual,
} from '../../sim/view/web/src/urdf_shapes.js';

// An element as the page's DOM gives it, enough for the reader: el('box', {size: '1 1 1'}).
function el(nodeName, attributes = {}, ...children) {
  return {
    nodeName,
    children,
    firstElementChild: children[0] ?? null,
    getAttribute: (name) => (Object.hasOwn(attributes, name) ? attributes[name] : null),
    hasAttribute: (name) => Object.hasOwn(attributes, name),
  };
}

function visual(shape, { xyz = '0.1 0.2 0.3', rpy = '0 1.5 -3', material = null } = {}) {
  const parts = [el('origin', { xyz, rpy }), el('geometry', {}, shape)];
  if (material) parts.push(material);
  return el('visual', {}, ...parts);
}

const cylinder = (radius = '0.05', length = '0.4') => el('cylinder', { radius, length });
const colour = (rgba) => el('color', { rgba });
const COLOURS = new Map([['arm', [0.9, 0.5, 0.2]]]);

describe('readNumbers', () => {
  test('takes exactly the numbers asked for, with any blanks between them', () => {
    assert.deepEqual(readNumbers(' 0.5\t-2\n1e-3 ', 3, 10), [0.5, -2, 0.001]);
    assert.deepEqual(readNumbers('7', 1, 10), [7]);
  });

  const bad = [
    ['nothing', ''],
    ['blanks only', '   '],
    ['too few', '1 2'],
    ['too many', '1 2 3 4'],
    ['not a number', 'nan 0 0'],
    ['infinity', '0 Infinity 0'],
    ['an overflowing number', '1e999 0 0'],
    ['commas', '1,2,3'],
    ['beyond the bound', '0 0 1000.5'],
    ['a long text', `1 2 ${'3'.repeat(300)}`],
    ['no attribute', null],
  ];
  for (const [name, text] of bad) {
    test(`refuses ${name}`, () => assert.equal(readNumbers(text, 3, 1000), null));
  }
});

describe('readVisual', () => {
  test('takes a cylinder with its origin and the colour it names', () => {
    const read = readVisual(visual(cylinder(), { material: el('material', { name: 'arm' }) }),
      COLOURS);
    assert.deepEqual(read, {
      kind: 'cylinder', xyz: [0.1, 0.2, 0.3], rpy: [0, 1.5, -3], size: [0.05, 0.05, 0.4],
      rgb: [0.9, 0.5, 0.2], badColour: false,
    });
  });

  test('takes a box and a sphere, at the origin when none is given', () => {
    const box = readVisual(el('visual', {}, el('geometry', {}, el('box', { size: '1 2 3' }))),
      COLOURS);
    assert.deepEqual([box.kind, box.xyz, box.rpy, box.size, box.rgb], ['box', [0, 0, 0],
      [0, 0, 0], [1, 2, 3], null]);
    assert.deepEqual(readVisual(visual(el('sphere', { radius: '0.2' })), COLOURS).size,
      [0.2, 0.2, 0.2]);
  });

  test('prefers its own colour, and says when its own colour is bad', () => {
    const own = el('material', { name: 'arm' }, colour('0.1 0.2 0.3 1'));
    assert.deepEqual(readVisual(visual(cylinder(), { material: own }), COLOURS).rgb,
      [0.1, 0.2, 0.3]);
    for (const rgba of ['nan 0 0 1', '0.1 0.2 0.3 1.5', '-0.1 0 0 1', '0 0 0']) {
      const bad = el('material', { name: 'arm' }, colour(rgba));
      const read = readVisual(visual(cylinder(), { material: bad }), COLOURS);
      assert.deepEqual([read.rgb, read.badColour], [[0.9, 0.5, 0.2], true], rgba);
    }
    const unknown = el('material', { name: 'other' });
    assert.equal(readVisual(visual(cylinder(), { material: unknown }), COLOURS).rgb, null);
  });

  test('tells a mesh apart', () => {
    assert.deepEqual(readVisual(visual(el('mesh', { filename: 'package://a.stl' })), COLOURS),
      { kind: 'mesh' });
  });

  const bad = [
    ['a radius that is not a number', visual(cylinder('nan'))],
    ['a radius of zero', visual(cylinder('0'))],
    ['a negative length', visual(cylinder('0.05', '-0.4'))],
    ['a length larger than any robot', visual(cylinder('0.05', String(MAX_EXTENT * 2)))],
    ['a cylinder without a length', visual(el('cylinder', { radius: '0.05' }))],
    ['a box of two edges', visual(el('box', { size: '1 1' }))],
    ['a sphere of two radii', visual(el('sphere', { radius: '1 1' }))],
    ['a shape it does not know', visual(el('capsule', { radius: '0.05', length: '0.4' }))],
    ['an origin at infinity', visual(cylinder(), { xyz: '0 0 Infinity' })],
    ['an origin far away', visual(cylinder(), { xyz: `0 ${MAX_OFFSET * 2} 0` })],
    ['a turn of many turns', visual(cylinder(), { rpy: `0 0 ${MAX_ANGLE * 2}` })],
    ['an rpy of two numbers', visual(cylinder(), { rpy: '0 0' })],
    ['no geometry', el('visual', {}, el('origin', { xyz: '0 0 0' }))],
    ['an empty geometry', el('visual', {}, el('geometry'))],
  ];
  for (const [name, element] of bad) {
    test(`leaves out ${name}`, () => assert.equal(readVisual(element, COLOURS), null));
  }
});

describe('readLinkVisuals', () => {
  test('reads at most so many visuals of a link and counts the rest as ignored', () => {
    const link = el('link', { name: 'l' },
      ...Array.from({ length: MAX_VISUALS_PER_LINK + 8 }, () => visual(cylinder())));
    const read = readLinkVisuals(link, COLOURS, 1000);
    assert.equal(read.shapes.length, MAX_VISUALS_PER_LINK);
    assert.equal(read.ignored, 8);
  });

  test('takes no more shapes than there is room for', () => {
    const link = el('link', {}, visual(cylinder()), visual(cylinder()), visual(cylinder()));
    const read = readLinkVisuals(link, COLOURS, 2);
    assert.deepEqual([read.shapes.length, read.ignored], [2, 1]);
  });

  test('reads only the visuals that are children of the link', () => {
    // A visual inside a visual, and one inside another element of the link, are not the link's.
    let nested = visual(el('sphere', { radius: '1' }));
    for (let i = 0; i < 100; ++i) nested = el('visual', {}, nested);
    const outer = el('visual', {}, el('geometry', {}, cylinder()), nested);
    const link = el('link', {}, outer, el('collision', {}, visual(cylinder())));
    const read = readLinkVisuals(link, COLOURS, 1000);
    assert.deepEqual([read.shapes.length, read.shapes[0].kind, read.ignored], [1, 'cylinder', 0]);
  });

  test('keeps meshes apart and counts bad colours and bad visuals', () => {
    const mesh = visual(el('mesh', { filename: 'package://a.stl' }));
    const link = el('link', {}, mesh, visual(cylinder('nan')),
      visual(cylinder(), { material: el('material', {}, colour('2 0 0 1')) }));
    const read = readLinkVisuals(link, COLOURS, 1000);
    assert.deepEqual([read.meshes, read.shapes.length, read.ignored, read.badColours],
      [[mesh], 1, 1, 1]);
  });
});

describe('readColours', () => {
  test('keeps the first colour of each name and hands out the bad ones', () => {
    const badColour = el('material', { name: 'b' }, colour('0 0 nan 1'));
    const root = el('robot', {},
      el('material', { name: 'a' }, colour('0 0.5 1 1')),
      el('material', { name: 'a' }, colour('1 1 1 1')),
      badColour,
      el('material', { name: 'c' }),
      el('link', { name: 'l' }, el('material', { name: 'd' }, colour('0 0 0 1'))));
    const { colours, bad } = readColours(root);
    assert.deepEqual([...colours], [['a', [0, 0.5, 1]]]);
    assert.deepEqual(bad, [badColour]);
  });

  test('reads no more colours than a robot may have', () => {
    const root = el('robot', {}, ...Array.from({ length: MAX_MATERIALS + 3 },
      (_, i) => el('material', { name: `m${i}` }, colour('0 0 0 1'))));
    const { colours, bad } = readColours(root);
    assert.deepEqual([colours.size, bad.length], [MAX_MATERIALS, 3]);
  });
});
