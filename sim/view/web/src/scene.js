// The 3D view: one three.js scene with a floor grid, lights and orbit controls, holding the robots
// side by side. Draws on requestAnimationFrame, and only when something changed.
import {
  Box3,
  Color,
  DirectionalLight,
  GridHelper,
  Group,
  HemisphereLight,
  PerspectiveCamera,
  Scene,
  Sphere,
  WebGLRenderer,
} from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';

export const ROBOT_SPACING = 1.5; // m between neighbouring robots
const FRAME_MARGIN = 1.2; // room around the robots when the camera turns to them

export class RobotScene {
  // Throws when the browser cannot give a WebGL context.
  constructor(container, robotCount) {
    this.container = container;
    this.renderer = new WebGLRenderer({ antialias: true });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    container.appendChild(this.renderer.domElement);

    this.scene = new Scene();
    this.scene.background = new Color(0x1d2126);
    this.scene.add(new HemisphereLight(0xf2f4ff, 0x3a3026, 1.6));
    const sun = new DirectionalLight(0xffffff, 2.2);
    sun.position.set(3, 6, 4);
    this.scene.add(sun);
    const floor = new GridHelper(10, 40, 0x6b7480, 0x3a4048);
    this.scene.add(floor);

    // The URDF is Z-up; three.js is Y-up. Robots live in this turned group, in metres.
    this.world = new Group();
    this.world.rotation.x = -Math.PI / 2;
    this.scene.add(this.world);

    const width = Math.max(1, (robotCount - 1) * ROBOT_SPACING);
    this.camera = new PerspectiveCamera(45, 1, 0.05, 200);
    this.camera.position.set(1.6 + 0.5 * width, 1.5 + 0.2 * width, 2.2 + 0.9 * width);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.target.set(0, 0.6, 0);
    this.controls.update();
    this.controls.addEventListener('change', () => this.invalidate());
    // Once the user turns or zooms the view, it stays where they put it.
    this.userMoved = false;
    this.controls.addEventListener('start', () => {
      this.userMoved = true;
    });

    this.robotCount = robotCount;
    this.dirty = true;
    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
    const loop = () => {
      if (this.dirty) {
        this.dirty = false;
        this.renderer.render(this.scene, this.camera);
      }
      requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
  }

  // Places robot number `index` of the row and shows it.
  addRobot(model, index) {
    model.position.x = (index - (this.robotCount - 1) / 2) * ROBOT_SPACING;
    this.world.add(model);
    if (!this.userMoved) this.frameRobots();
    this.invalidate();
  }

  // A robot took its first posture: the camera turns to the robots again, unless the user moved it.
  robotPosed() {
    if (!this.userMoved) this.frameRobots();
    this.invalidate();
  }

  // Turns the camera to the robots loaded so far, from the side it looks from, near enough that
  // they fill the view.
  frameRobots() {
    const box = new Box3().setFromObject(this.world);
    if (box.isEmpty()) return;
    const sphere = box.getBoundingSphere(new Sphere());
    const direction = this.camera.position.clone().sub(this.controls.target).normalize();
    const vertical = (this.camera.fov * Math.PI) / 180;
    const horizontal = 2 * Math.atan(Math.tan(vertical / 2) * this.camera.aspect);
    const distance = (FRAME_MARGIN * sphere.radius) / Math.sin(Math.min(vertical, horizontal) / 2);
    this.controls.target.copy(sphere.center);
    this.camera.position.copy(sphere.center).addScaledVector(direction, distance);
    this.controls.update();
  }

  invalidate() {
    this.dirty = true;
  }

  resize() {
    const width = Math.max(1, this.container.clientWidth);
    const height = Math.max(1, this.container.clientHeight);
    this.renderer.setSize(width, height);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.invalidate();
  }
}
