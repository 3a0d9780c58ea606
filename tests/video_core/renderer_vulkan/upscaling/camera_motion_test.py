"""Camera motion vectors on lavapipe against an independent numpy pinhole model: a ground plane and sky seen by a
camera that translates, turns (yaw) or stands still, with jitter. The depth the pass reads is made here from the
same model, and the motion is where each pixel's surface (or, for the sky, direction) projects in the previous
frame, minus where it is now. Modes 1 and 2 merge an object-motion image and a velocity target."""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

PROBE = os.environ["CAMERA_MOTION_PROBE"]
W, H = 160, 90  # the last row of groups is partial
NEAR, FAR = 0.1, 1000.0
A, B = FAR / (FAR - NEAR), -FAR * NEAR / (FAR - NEAR)  # device depth = A + B / z
SX, SY = 1.2, 1.2 * W / H


def yaw(deg):
    a = np.radians(deg)
    # World to view: a camera turned by `deg` to the right (about +y).
    return np.array([[np.cos(a), 0, -np.sin(a)], [0, 1, 0], [np.sin(a), 0, np.cos(a)]])


def block(rotation, position):
    f = np.zeros(216, np.float32)
    f[0], f[1], f[4], f[5] = 3000.0, 1.0 / 3000.0, W, H
    view = np.hstack([rotation, (-rotation @ position)[:, None]])
    inverse = np.hstack([rotation.T, position[:, None]])
    f[8:20] = view.reshape(-1)
    f[180:192] = inverse.reshape(-1)
    f[52], f[57], f[62], f[63] = SX, SY, A, B
    return f


def scene(rotation, position, jitter):
    """Device depth per pixel and the world point (or world direction for the sky) it shows."""
    ys, xs = np.mgrid[0:H, 0:W].astype(np.float64)
    sx, sy = xs + 0.5 - jitter[0], ys + 0.5 - jitter[1]  # screen position without jitter
    ndc_x, ndc_y = 2 * sx / W - 1, 1 - 2 * sy / H
    d_view = np.stack([ndc_x / SX, ndc_y / SY, np.ones_like(ndc_x)], -1)
    d_world = d_view @ rotation  # R^T d for each row vector d
    t = np.where(d_world[..., 1] < -1e-9, (-1.0 - position[1]) / np.minimum(d_world[..., 1], -1e-9), np.inf)
    sky = ~(t < 200.0)  # beyond 200 units counts as sky, well before the far plane
    z = np.where(sky, 1.0, t)  # d_view.z is 1, so t is the view depth
    depth = np.where(sky, 1.0, A + B / z).astype(np.float32)
    world = position + d_world * np.where(sky, 0.0, t)[..., None]
    return depth, world, d_world, sky, np.stack([sx, sy], -1)


def analytic(cur, prev, jitter):
    depth, world, d_world, sky, screen = scene(cur[0], cur[1], jitter)
    r_prev, p_prev = prev
    v = np.where(sky[..., None], d_world @ r_prev.T, (world - p_prev) @ r_prev.T)
    ndc = np.stack([v[..., 0] * SX, v[..., 1] * SY], -1) / np.maximum(v[..., 2], 1e-4)[..., None]
    prev_screen = np.stack([(ndc[..., 0] + 1) / 2 * W, (1 - ndc[..., 1]) / 2 * H], -1)
    return depth, prev_screen - screen, sky


def run(cur, prev, jitter, mode=0, third=None):
    depth, motion, sky = analytic(cur, prev, jitter)
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "in.bin"), os.path.join(d, "out.bin")
        with open(src, "wb") as f:
            f.write(struct.pack("<3I", W, H, mode))
            f.write(block(*prev).tobytes() + block(*cur).tobytes())
            f.write(np.array([jitter[0], jitter[1], 0.125, -0.25], np.float32).tobytes())
            f.write(depth.tobytes())
            if mode:
                f.write(third.astype(np.float32).tobytes())
        subprocess.run([PROBE, src, out], check=True, stdout=subprocess.DEVNULL)
        gpu = np.fromfile(out, np.float16).astype(np.float64).reshape(H, W, 2)
    return gpu, motion, depth, sky


failures = []


def check(name, gpu, want, mask=None):
    err = np.abs(gpu - want)
    tol = 0.02 + 2e-3 * np.abs(want)  # half precision of the stored motion, float depth reconstruction
    bad = err > tol
    if mask is not None:
        bad &= mask[..., None]
    if bad.any():
        y, x, c = np.argwhere(bad)[0]
        failures.append(f"{name}: {bad.sum()} values off, first at ({x},{y})[{c}]: gpu {gpu[y, x, c]} want "
                        f"{want[y, x, c]}")
    else:
        print(f"{name}: max error {err.max():.4f} px over {W}x{H}, largest motion {np.abs(want).max():.2f} px")


still = (np.eye(3), np.array([0.0, 0.0, 0.0]))
cases = {
    "identity": (still, still, (0.0, 0.0)),
    "identity with jitter": (still, still, (0.3, -0.2)),
    "translation": ((np.eye(3), np.array([0.0, 0.0, 0.0])), (np.eye(3), np.array([0.3, 0.1, -0.4])), (0.25, -0.125)),
    "yaw": ((yaw(0), np.zeros(3)), (yaw(3), np.zeros(3)), (0.0, 0.0)),
    "yaw and translation": ((yaw(10), np.array([1.0, 0.2, 5.0])), (yaw(7), np.array([0.8, 0.2, 4.5])), (-0.4, 0.3)),
}
for name, (cur, prev, jitter) in cases.items():
    gpu, want, _, sky = run(cur, prev, jitter)
    if not sky.any() or sky.all():
        sys.exit(f"{name}: the scene shows no plane or no sky")
    check(name, gpu, want)
    if name.startswith("identity") and np.abs(gpu).max() > 1e-3:
        failures.append(f"{name}: motion {np.abs(gpu).max()} where the camera did not move")

# Mode 1: an object texel replaces the camera motion where it is valid (z > 0.99) and lies on the same surface.
cur, prev, jitter = cases["translation"]
depth, camera, sky = analytic(cur, prev, jitter)
obj = np.zeros((H, W, 4))
obj[..., 0], obj[..., 1] = 3.5, -2.25
obj[..., 2] = np.where(np.arange(W)[None, :] < W // 2, 1.0, 0.99)  # only the left half is valid
obj[..., 3] = depth
obj[:10, :, 3] = depth[:10] + 0.5  # another surface: ignored
gpu, _, _, _ = run(cur, prev, jitter, 1, obj)
take = (obj[..., 2] > 0.99) & (np.abs(obj[..., 3] - depth) < np.maximum(2e-7, (A - depth) * 0.01))
check("object motion merge", gpu, np.where(take[..., None], obj[..., :2], camera))

# Mode 2: the game's velocity target (NDC offsets, x mirrored) replaces it except on the sky and non-finite texels.
vel = np.zeros((H, W, 4))
vel[..., 0], vel[..., 1] = 0.01, -0.02
vel[5, :, 0] = np.nan
gpu, _, _, _ = run(cur, prev, jitter, 2, vel)
from_velocity = np.stack([-vel[..., 0] * W * 0.5, vel[..., 1] * H * 0.5], -1)
use = ~sky & np.isfinite(vel[..., :2]).all(-1)
check("velocity target", gpu, np.where(use[..., None], from_velocity, camera))

if failures:
    sys.exit("\n".join(failures))
