// Loads a robot's URDF and meshes from korvo-sim into a three.js object (urdf-loader's URDFRobot).
// The URDF is checked before the loader sees it. Links are drawn with the shapes of their visual
// elements (urdf_visuals.js); a link without any is drawn from its mesh, and a mesh that is
// missing or unfit is replaced by a small grey box, so every link stays visible.
import {
  BoxGeometry,
  CylinderGeometry,
  LoadingManager,
  Mesh,
  MeshPhongMaterial,
  Vector3,
} from 'three';
import { STLLoader } from 'three/examples/jsm/loaders/STLLoader.js';
import URDFLoader from 'urdf-loader';

import { fetchBounded, fetchText, HttpError } from './fetch_bounded.js';
import { capText, isName } from './messages.js';
import { drawShapes, takeVisuals } from './urdf_visuals.js';

const MAX_URDF_BYTES = 4 * 1024 * 1024;
const MAX_URDF_ELEMENTS = 20000;
// Links and joints of one robot; also bounds the depth of three.js's recursive scene traversal.
const MAX_URDF_PARTS = 512;
const MAX_MESH_BYTES = 16 * 1024 * 1024;
const STL_HEADER_BYTES = 84; // 80-byte header and the triangle count
const STL_TRIANGLE_BYTES = 50;

const FALLBACK_BOX = 0.06; // m, edge of the box drawn for a link without its mesh
const FALLBACK_BONE = 0.012; // m, radius of the rod from such a link to its child joints
const meshMaterial = new MeshPhongMaterial({ color: 0xb8bec6, shininess: 40 });
const fallbackMaterial = new MeshPhongMaterial({ color: 0x8a8a8a });

// Attributes that urdf-loader reads as numbers.
const NUMERIC_ATTRIBUTES = [
  'xyz', 'rpy', 'scale', 'size', 'radius', 'length', 'lower', 'upper', 'rgba', 'multiplier',
  'offset',
];

function robotUrl(serial) {
  return `/robots/${encodeURIComponent(serial)}`;
}

function numbersFinite(value) {
  const tokens = value.trim().split(/\s+/);
  return tokens.every((t) => t !== '' && Number.isFinite(Number(t)));
}

// Parses the URDF text and checks it: plain XML without a DOCTYPE (no entities), a <robot> root,
// bounded size, names the loader can use, finite numbers, and every joint of `joints` movable.
// Returns the document, from which the visual elements have been taken, and what takeVisuals
// found in them: {doc, shapes, ignored, badColours}.
export function checkUrdf(text, joints) {
  if (text.length > MAX_URDF_BYTES) throw new Error('URDF is too large');
  if (text.includes('<!DOCTYPE') || text.includes('<!ENTITY')) {
    throw new Error('URDF has a DOCTYPE');
  }
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) throw new Error('URDF is not XML');
  const root = doc.documentElement;
  if (root.nodeName !== 'robot') throw new Error('URDF has no <robot> root');
  const elements = root.getElementsByTagName('*');
  if (elements.length > MAX_URDF_ELEMENTS) throw new Error('URDF has too many elements');
  // A texture would make the loader fetch whatever URL the peer names.
  if (root.getElementsByTagName('texture').length > 0) throw new Error('URDF has a texture');
  const movable = new Set();
  if (root.children.length > 2 * MAX_URDF_PARTS) throw new Error('URDF has too many parts');
  for (const element of root.children) {
    const kind = element.nodeName;
    if (kind !== 'link' && kind !== 'joint') continue;
    const name = element.getAttribute('name');
    if (!isName(name)) throw new Error(`URDF ${kind} has a bad name ${capText(String(name))}`);
    if (kind !== 'joint') continue;
    for (const end of ['parent', 'child']) {
      const link = element.querySelector(`:scope > ${end}`)?.getAttribute('link');
      if (!isName(link)) throw new Error(`URDF joint ${name} has a bad ${end} link`);
    }
    if (element.getAttribute('type') !== 'fixed') movable.add(name);
  }
  for (const joint of joints) {
    if (!movable.has(joint)) throw new Error(`URDF has no movable joint ${joint}`);
  }
  // Visuals with bad numbers are left out, not the robot: they go before the numbers are checked.
  const { shapes, ignored, badColours } = takeVisuals(root);
  for (const element of elements) {
    for (const attribute of NUMERIC_ATTRIBUTES) {
      const value = element.getAttribute(attribute);
      if (value !== null && !numbersFinite(value)) {
        throw new Error(`URDF <${element.nodeName}> has a bad ${attribute}`);
      }
    }
  }
  return { doc, shapes, ignored, badColours };
}

// Whether every triangle's normal and three vertices (12 floats) are finite numbers.
function stlFinite(view, triangles) {
  for (let i = 0; i < triangles; ++i) {
    const base = STL_HEADER_BYTES + i * STL_TRIANGLE_BYTES;
    for (let k = 0; k < 12; ++k) {
      if (!Number.isFinite(view.getFloat32(base + 4 * k, true))) return false;
    }
  }
  return true;
}

// Geometry of a binary STL; refuses ASCII STL and bodies whose size or numbers do not add up.
export function parseBinaryStl(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.byteLength < STL_HEADER_BYTES) throw new Error('STL is too short');
  const triangles = view.getUint32(80, true);
  if (STL_HEADER_BYTES + triangles * STL_TRIANGLE_BYTES !== bytes.byteLength) {
    throw new Error('STL size does not match its triangle count');
  }
  if (!stlFinite(view, triangles)) throw new Error('STL has a non-finite number');
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const geometry = new STLLoader().parse(buffer);
  // Normals from the triangles themselves: files with zero or wrong normals still shade right.
  geometry.computeVertexNormals();
  return geometry;
}

function fallbackBox() {
  const geometry = new BoxGeometry(FALLBACK_BOX, FALLBACK_BOX, FALLBACK_BOX);
  const box = new Mesh(geometry, fallbackMaterial);
  box.userData.korvoFallback = true;
  return box;
}

// Joins a link that lost its mesh to its child joints with thin rods, so the arm's shape shows.
function addBones(robot) {
  const up = new Vector3(0, 1, 0);
  for (const link of Object.values(robot.links)) {
    let fallback = false;
    link.traverse((o) => {
      if (o.userData.korvoFallback) fallback = true;
    });
    if (!fallback) continue;
    for (const joint of link.children) {
      if (!joint.isURDFJoint) continue;
      const length = joint.position.length();
      if (length < 1e-6) continue;
      const rod = new Mesh(new CylinderGeometry(FALLBACK_BONE, FALLBACK_BONE, length, 10),
        fallbackMaterial);
      rod.position.copy(joint.position).multiplyScalar(0.5);
      rod.quaternion.setFromUnitVectors(up, joint.position.clone().normalize());
      link.add(rod);
    }
  }
}

// Mesh URLs the page fetches: below the robot's package folder, plain path segments only.
function meshUrlAllowed(url, prefix) {
  if (!url.startsWith(prefix)) return false;
  return url
    .slice(prefix.length)
    .split('/')
    .every((segment) => isName(segment) && segment !== '.' && segment !== '..');
}

// Loads robot `robot` (a record of parseRobotList). Resolves with the URDFRobot once the URDF and
// every mesh are in; visuals left out and meshes that fail (drawn as boxes) are reported through
// `onError`.
export async function loadRobotModel(robot, onError) {
  const base = robotUrl(robot.serial);
  const text = await fetchText(`${base}/robot.urdf`, MAX_URDF_BYTES);
  const { doc, shapes, ignored, badColours } = checkUrdf(text, robot.joints);
  if (ignored > 0) {
    onError(`${robot.serial}: URDF: ${ignored} visual elements left out: a bad number or shape, ` +
      'or more than a link or robot may have');
  }
  if (badColours > 0) {
    onError(`${robot.serial}: URDF: ${badColours} colours left out: an rgba that is not four ` +
      'numbers from 0 to 1, or more colours than a robot may have');
  }

  const packagePrefix = `${base}/package/`;
  return new Promise((resolve, reject) => {
    const manager = new LoadingManager();
    let model = null;
    manager.onLoad = () => {
      if (!model) return;
      addBones(model);
      resolve(model);
    };
    // Links that name the same file (the arms of a two-arm robot) share one fetch and geometry.
    const geometries = new Map();
    const loader = new URDFLoader(manager);
    loader.packages = (name) => `${packagePrefix}${name}`;
    loader.loadMeshCb = (url, meshManager, material, done) => {
      meshManager.itemStart(url);
      const finish = (object) => {
        done(object);
        meshManager.itemEnd(url);
      };
      if (!/\.stl$/i.test(url) || !meshUrlAllowed(url, packagePrefix)) {
        onError(`mesh ${capText(url)}: not a plain STL path in the robot's package`);
        finish(fallbackBox());
        return;
      }
      if (!geometries.has(url)) {
        geometries.set(url, fetchBounded(url, MAX_MESH_BYTES).then(parseBinaryStl));
      }
      geometries
        .get(url)
        .then(
          // A URDF <material> names its material; the loader's unnamed default is plain white.
          (geometry) => {
            const mesh = new Mesh(geometry, material?.name ? material : meshMaterial);
            mesh.userData.korvoMesh = true;
            return mesh;
          },
          (error) => {
            // A robot without meshes answers 404: expected, drawn as boxes without complaint.
            if (!(error instanceof HttpError && error.status === 404)) {
              onError(`mesh ${capText(url)}: ${capText(String(error.message))}`);
            }
            return fallbackBox();
          },
        )
        .then(finish);
    };
    // The URDF itself counts as one item, so onLoad also fires for a robot without meshes.
    manager.itemStart('urdf');
    try {
      model = loader.parse(doc);
      drawShapes(model, shapes);
    } catch (error) {
      reject(error);
      return;
    } finally {
      manager.itemEnd('urdf');
    }
  });
}

// What is drawn of a loaded robot: {shapes, meshes, fallbacks} count the meshes of each kind,
// `colours` the distinct colours of the shapes.
export function drawnParts(model) {
  const drawn = { shapes: 0, meshes: 0, fallbacks: 0, colours: 0 };
  const colours = new Set();
  model.traverse((o) => {
    if (o.userData.korvoShape) {
      ++drawn.shapes;
      colours.add(o.material.color.getHex());
    }
    if (o.userData.korvoMesh) ++drawn.meshes;
    if (o.userData.korvoFallback) ++drawn.fallbacks;
  });
  drawn.colours = colours.size;
  return drawn;
}
