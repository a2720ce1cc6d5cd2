// The shapes a URDF draws its links with, taken out of the URDF document (urdf_shapes.js reads
// them) and drawn as three.js meshes on the links the URDF loader made.
import {
  BoxGeometry,
  Color,
  CylinderGeometry,
  Euler,
  Mesh,
  MeshPhongMaterial,
  SphereGeometry,
  SRGBColorSpace,
} from 'three';

import { firstChild, MAX_SHAPES, readColours, readLinkVisuals } from './urdf_shapes.js';

const DEFAULT_COLOUR = 0xb8bec6;

// Unit shapes, scaled per mesh. three.js cylinders run along y; URDF cylinders along z.
const boxGeometry = new BoxGeometry(1, 1, 1);
const cylinderGeometry = new CylinderGeometry(1, 1, 1, 32).rotateX(Math.PI / 2);
const sphereGeometry = new SphereGeometry(1, 24, 16);
const geometries = { box: boxGeometry, cylinder: cylinderGeometry, sphere: sphereGeometry };
const materials = new Map(); // by colour

// A <visual> that draws the collision mesh of `link`, for a link that has nothing else to draw;
// the numbers are copied as text and checked with the rest of the URDF.
function meshVisualOf(link) {
  const collision = firstChild(link, 'collision');
  const geometry = collision && firstChild(collision, 'geometry');
  const mesh = geometry && firstChild(geometry, 'mesh');
  const filename = mesh?.getAttribute('filename');
  if (!filename) return null;
  const doc = link.ownerDocument;
  const visual = doc.createElement('visual');
  const origin = firstChild(collision, 'origin');
  if (origin) {
    const copy = doc.createElement('origin');
    for (const name of ['xyz', 'rpy']) {
      if (origin.hasAttribute(name)) copy.setAttribute(name, origin.getAttribute(name));
    }
    visual.append(copy);
  }
  const meshCopy = doc.createElement('mesh');
  meshCopy.setAttribute('filename', filename);
  if (mesh.hasAttribute('scale')) meshCopy.setAttribute('scale', mesh.getAttribute('scale'));
  const geometryCopy = doc.createElement('geometry');
  geometryCopy.append(meshCopy);
  visual.append(geometryCopy);
  return visual;
}

// Takes the visual elements out of the URDF document whose <robot> element is `root`, and returns
// {shapes: Map of link name to its shapes, ignored: how many visuals could not be drawn,
// badColours: how many colours were left out}.
// A link with at least one shape is drawn with its shapes alone. The document keeps, for the
// loader, the mesh visuals of the other links, or, for a link with neither, a visual of its
// collision mesh; every other <visual> element, at any depth, is removed, and so are the robot's
// colours that were left out.
export function takeVisuals(root) {
  const { colours, bad } = readColours(root);
  for (const material of bad) material.remove();
  const found = { shapes: new Map(), ignored: 0, badColours: bad.length };
  const keep = new Set();
  const added = [];
  let total = 0;
  for (const link of root.children) {
    if (link.nodeName !== 'link') continue;
    const read = readLinkVisuals(link, colours, MAX_SHAPES - total);
    found.ignored += read.ignored;
    found.badColours += read.badColours;
    if (read.shapes.length > 0) {
      found.shapes.set(link.getAttribute('name'), read.shapes);
      total += read.shapes.length;
    } else if (read.meshes.length > 0) {
      for (const visual of read.meshes) keep.add(visual);
    } else {
      const visual = meshVisualOf(link);
      if (visual) added.push([link, visual]);
    }
  }
  for (const visual of [...root.getElementsByTagName('visual')]) {
    if (!keep.has(visual)) visual.remove();
  }
  for (const [link, visual] of added) link.append(visual);
  return found;
}

// URDF colours are taken as written, as sRGB, like the page's other colours.
function materialOf(rgb) {
  const colour = rgb ? new Color().setRGB(rgb[0], rgb[1], rgb[2], SRGBColorSpace).getHex()
    : DEFAULT_COLOUR;
  if (!materials.has(colour)) {
    materials.set(colour, new MeshPhongMaterial({ color: colour, shininess: 50 }));
  }
  return materials.get(colour);
}

function shapeMesh(shape) {
  const mesh = new Mesh(geometries[shape.kind], materialOf(shape.rgb));
  mesh.position.fromArray(shape.xyz);
  // URDF turns about the fixed x, y, z axes: Rz(yaw) Ry(pitch) Rx(roll).
  mesh.rotation.copy(new Euler(shape.rpy[0], shape.rpy[1], shape.rpy[2], 'ZYX'));
  mesh.scale.fromArray(shape.size);
  mesh.userData.korvoShape = true;
  return mesh;
}

// Adds the shapes of takeVisuals to the links of `robot` (a URDFRobot).
export function drawShapes(robot, shapes) {
  for (const [name, linkShapes] of shapes) {
    // Own properties only: a link named after an Object property ("constructor") is not one.
    if (!Object.hasOwn(robot.links, name)) continue;
    const link = robot.links[name];
    for (const shape of linkShapes) link.add(shapeMesh(shape));
  }
}
