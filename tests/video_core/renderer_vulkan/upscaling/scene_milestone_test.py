"""The scene guest through the temporal upscaler, checked against independent numpy models.

TAA at native size (`upscaler` taa, ZELTOR_NATIVE_AA=1, TAA diagnostics on so that no sharpening follows): a dump
burst of three upscaled frames is read back; each motion dump must equal the analytic motion of the guest's camera (a
pinhole camera turning about +y, so every wall pixel's motion is the projection of a pure rotation) and, on the moving
object, the object's screen offset; each output must equal a double-precision TAA built from the upscaler's written
steps and fed with that frame's dumped colour, depth, motion and history; the presenter's screenshot of the last
frame must equal the last output with the two UI quads over it.

Default mode (FSR 3.1, which is not built in here): one context failure line, and the same display buffers as a run
with the upscaler off, but for the two frames jittered before the failure is known.

Everything runs under the validation layer with its synchronisation checks. The TAA model is evaluated on every
second pixel of every second row (a quarter of the picture) to keep the run short."""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

import numpy
from PIL import Image

BUILD = pathlib.Path(os.environ["ZELTOR_BUILD_DIR"])
GUEST = BUILD / "guests" / "scene.v5.bin"
ZELTOR = BUILD / "zeltor"
W, H = 1920, 1080
# The guest's shader hashes (tests/guests/scene.c) and its camera, object and UI.
UI_TRIGGER_VS = "5ce00004"
UPSCALE_BEFORE_CS = "5ce00021"
YAW_START, YAW_STEP = numpy.float32(-0.1), numpy.float32(0.006981317)
PROJ = numpy.array([0.97427858, 1.7320508, 1.0001, -0.10001], dtype=numpy.float32).astype(numpy.float64)
OBJECT_STEP = numpy.array([6.0, 2.0])
UI_QUADS = [((100, 60, 500, 160), (255, 217, 51)), ((1500, 900, 1800, 1000), (51, 230, 255))]
DUMPED_FRAMES = 3


def layer_errors(output):
    """The message ids of every error and warning the validation layer printed ("Validation Error: [ id ] ...");
    with VK_LAYER_DEBUG_ACTION naming the log action alone, it prints them beside the program's own messenger."""
    return sorted(set(re.findall(r"(?m)^Validation [\w ]+: \[ (\S+) \]", output)))


class Run:
    """One boot of the scene guest; with `screenshot`, a screenshot is asked for once all frames are drawn."""

    def __init__(self, settings, env=None, screenshot=False, dumps=False):
        self.user = pathlib.Path(tempfile.mkdtemp(prefix="zeltor-scene-"))
        config = self.user / "zeltor.ini"
        config.write_text("quick_menu_hint=0\nrcas=0\n" + settings)
        environment = dict(os.environ, ZELTOR_WINDOW_SIZE=f"{W}x{H}", ZELTOR_VK_VALIDATION="1",
                           VK_LAYER_ENABLES="VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT",
                           VK_LAYER_DEBUG_ACTION="VK_DBG_LAYER_ACTION_LOG_MSG",
                           ZELTOR_CONFIG=str(config), ZELTOR_UI_TRIGGER_VS=UI_TRIGGER_VS,
                           ZELTOR_UPSCALE_BEFORE_CS=UPSCALE_BEFORE_CS,
                           # The guest hashes its display buffer: read it back when the processor touches it.
                           ZELTOR_READBACK_LINEAR="1", ZELTOR_DEFERRED_READBACK="1",
                           ZELTOR_STALE_READBACK="0")
        for name in ("ZELTOR_GPU_USER_DIR", "ZELTOR_UPSCALER", "ZELTOR_DUMP_TRIGGER", "ZELTOR_RENDER_RES",
                     "ZELTOR_OUTPUT_RES", "ZELTOR_SCREENSHOT_FILE"):
            environment.pop(name, None)
        environment.update(env or {})
        self.dumps = self.user / "dump"
        if dumps:
            # The trigger is looked for every 30 upscales: the burst is the 30th to the 32nd upscaled frames.
            self.dumps.mkdir()
            trigger = self.user / "dump.trigger"
            trigger.write_text("")
            environment.update(ZELTOR_DUMP_TRIGGER=str(trigger), ZELTOR_DUMP_FRAMES=str(DUMPED_FRAMES),
                               ZELTOR_DUMP_DIR=str(self.dumps))
        shot_trigger = self.user / "screenshot.trigger"
        if screenshot:
            environment["ZELTOR_SCREENSHOT_FILE"] = str(shot_trigger)
        process = subprocess.Popen([str(ZELTOR), str(GUEST), "--user", str(self.user)], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, env=environment, text=True)
        lines = []
        for line in process.stdout:
            lines.append(line)
            if screenshot and line.startswith("scene: frames done"):
                shot_trigger.write_text("")
        self.status = process.wait(timeout=60)
        process.stdout.close()
        self.lines = lines
        self.output = "".join(lines)

    def per_frame(self, pattern):
        """{frame: match} for the lines matching `pattern`; a line belongs to the frame whose display line follows it
        (the guest prints that line once the frame's GPU work is done)."""
        found, pending = {}, []
        for line in self.lines:
            frame = re.match(r"scene: frame (\d+) display (0x[0-9a-f]+)", line)
            if frame:
                for match in pending:
                    found.setdefault(int(frame.group(1)), []).append(match)
                pending = []
            elif match := re.search(pattern, line):
                pending.append(match)
        return found

    def display_hashes(self):
        return {int(m.group(1)): m.group(2) for m in re.finditer(r"scene: frame (\d+) display (0x[0-9a-f]+)",
                                                                 self.output)}

    def dump(self, index, name, label, dtype, channels):
        raw = numpy.fromfile(self.dumps / f"f{index:03d}_{name}_{W}x{H}_{label}.raw", dtype=dtype)
        return raw.reshape(H, W, channels).astype(numpy.float64)

    def screenshot(self):
        shots = sorted((self.user / "screenshots").glob("*.png"))
        return numpy.asarray(Image.open(shots[-1]).convert("RGB"), dtype=numpy.int16) if shots else None

    def close(self):
        shutil.rmtree(self.user, ignore_errors=True)


def halton(k, base):
    """Radical inverse of k in `base`, accumulated in single precision as the upscaler does."""
    result, weight = numpy.float32(0), numpy.float32(1) / numpy.float32(base)
    while k > 0:
        result += numpy.float32(k % base) * weight
        weight /= numpy.float32(base)
        k //= base
    return result


PHASES = 8  # render size = output size: ceil(8 x 1^2)
JITTERS = {k: numpy.array([halton(k, 2) - numpy.float32(0.5), halton(k, 3) - numpy.float32(0.5)],
                          dtype=numpy.float32) for k in range(1, PHASES + 1)}


def yaw_view(frame):
    """World-to-view rows (3 x 4) of the guest's camera at `frame`, and its inverse."""
    t = numpy.float64(YAW_START + YAW_STEP * numpy.float32(frame))
    c, s = numpy.cos(t), numpy.sin(t)
    view = numpy.array([[c, 0, -s, 0], [0, 1, 0, 0], [s, 0, c, 0]])
    inverse = numpy.array([[c, 0, s, 0], [0, 1, 0, 0], [-s, 0, c, 0]])
    return view, inverse


def analytic_motion(frame, jitter):
    """Per pixel, where the surface at the pixel's unjittered centre was in the previous frame, in pixels."""
    view_now, inverse_now = yaw_view(frame)
    view_before, _ = yaw_view(frame - 1)
    y, x = numpy.mgrid[0:H, 0:W].astype(numpy.float64)
    u = (x + 0.5 - jitter[0]) / W
    v = (y + 0.5 - jitter[1]) / H
    ndc_x, ndc_y = 2 * u - 1, 1 - 2 * v
    # A pure rotation: the ray's direction alone decides where it lands, whatever the depth.
    direction = numpy.stack([ndc_x / PROJ[0], ndc_y / PROJ[1], numpy.ones_like(u)], axis=-1)
    world = direction @ inverse_now[:, :3].T
    before = world @ view_before[:, :3].T
    prev_u = 0.5 + 0.5 * before[..., 0] * PROJ[0] / before[..., 2]
    prev_v = 0.5 - 0.5 * before[..., 1] * PROJ[1] / before[..., 2]
    return numpy.stack([(prev_u - u) * W, (prev_v - v) * H], axis=-1)


def previous_depth_row(frame):
    """Row 2 of the current-view to previous-view matrix: a current view point's distance before the camera last
    frame."""
    _, inverse_now = yaw_view(frame)
    view_before, _ = yaw_view(frame - 1)
    row = view_before[2, :3] @ inverse_now
    row[3] += view_before[2, 3]
    return row


def finite(v):
    return numpy.all(numpy.isfinite(v), axis=-1)


def taa_reference(colour, depth, motion, history, jitter, previous_z, ys, xs):
    """The TAA of the upscaler's written steps (no variant bits, diagnostic mode 1) at the pixels (ys, xs), in double
    precision: (result, weight)."""
    S = numpy.array([W, H])
    proj = prev_proj = PROJ

    def fetch(image, cx, cy):
        return image[numpy.clip(cy, 0, H - 1), numpy.clip(cx, 0, W - 1)]

    px, py = xs.astype(numpy.float64), ys.astype(numpy.float64)
    pos_x, pos_y = px + jitter[0], py + jitter[1]
    cx = numpy.clip(numpy.floor(pos_x + 0.5), 0, W - 1).astype(int)
    cy = numpy.clip(numpy.floor(pos_y + 0.5), 0, H - 1).astype(int)
    rgb_lo = numpy.full(xs.shape + (3,), numpy.inf)
    rgb_hi = numpy.full(xs.shape + (3,), -numpy.inf)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            v = fetch(colour, cx + dx, cy + dy)
            v = numpy.where(finite(v)[:, None], v, 0.0)
            rgb_lo, rgb_hi = numpy.minimum(rgb_lo, v), numpy.maximum(rgb_hi, v)
    # The current colour: bilinear at the jittered position, texel centres at integer coordinates.
    bx, by = numpy.floor(pos_x), numpy.floor(pos_y)
    fx, fy = (pos_x - bx)[:, None], (pos_y - by)[:, None]
    bx, by = bx.astype(int), by.astype(int)
    top = fetch(colour, bx, by) * (1 - fx) + fetch(colour, bx + 1, by) * fx
    bottom = fetch(colour, bx, by + 1) * (1 - fx) + fetch(colour, bx + 1, by + 1) * fx
    current = top * (1 - fy) + bottom * fy
    rgb_lo, rgb_hi = numpy.minimum(rgb_lo, current), numpy.maximum(rgb_hi, current)

    # The nearest surface of the 3 x 3 neighbourhood (rows first; the centre keeps ties).
    sx, sy = cx.copy(), cy.copy()
    d = fetch(depth, sx, sy)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            nx, ny = numpy.clip(cx + dx, 0, W - 1), numpy.clip(cy + dy, 0, H - 1)
            nd = fetch(depth, nx, ny)
            nearer = nd < d
            d, sx, sy = numpy.where(nearer, nd, d), numpy.where(nearer, nx, sx), numpy.where(nearer, ny, sy)

    def slope(ax, ay):
        left = d - fetch(depth, sx - ax, sy - ay)
        right = fetch(depth, sx + ax, sy + ay) - d
        s = numpy.where(numpy.abs(left) < numpy.abs(right), left, right)
        return numpy.where(numpy.abs(s) <= numpy.maximum(2e-7, 0.1 * numpy.abs(proj[2] - d)), s, 0.0)

    surface = d < 1
    carried = d + (pos_x - sx) * slope(1, 0) + (pos_y - sy) * slope(0, 1)
    d = numpy.where(surface, numpy.clip(carried, 0, 0.99999988), d)

    result, weight = current.copy(), numpy.zeros(xs.shape)
    m = fetch(motion, sx, sy)
    prev_x, prev_y = px + m[:, 0], py + m[:, 1]
    usable = finite(m) & (prev_x >= 0) & (prev_y >= 0) & (prev_x <= W - 1) & (prev_y <= H - 1)
    u, v = (pos_x + 0.5 - jitter[0]) / W, (pos_y + 0.5 - jitter[1]) / H
    ndc_x, ndc_y = 2 * u - 1, 1 - 2 * v
    z = proj[3] / numpy.minimum(d - proj[2], -1e-8)
    pz = previous_z[0] * ndc_x * z / proj[0] + previous_z[1] * ndc_y * z / proj[1] + previous_z[2] * z + previous_z[3]
    with numpy.errstate(divide="ignore", invalid="ignore"):
        expected = numpy.where(surface, numpy.where(pz <= 0, -1.0, prev_proj[2] + prev_proj[3] / pz), 1.0)
    floor_x, floor_y = numpy.floor(m[:, 0]), numpy.floor(m[:, 1])
    base_x, base_y = xs + floor_x.astype(int), ys + floor_y.astype(int)
    f_x, f_y = m[:, 0] - floor_x, m[:, 1] - floor_y
    threshold = numpy.maximum(2e-7, 0.02 * numpy.abs(prev_proj[2] - expected))
    length = numpy.hypot(m[:, 0], m[:, 1])
    hist, coverage = numpy.zeros(xs.shape + (3,)), numpy.zeros(xs.shape)
    for ty in (0, 1):
        for tx in (0, 1):
            tap = fetch(history, base_x + tx, base_y + ty)
            w = (f_x if tx else 1 - f_x) * (f_y if ty else 1 - f_y)
            a = tap[:, 3]
            same = (~surface & (a >= 1)) | (surface & (a < 1) & (numpy.abs(a - expected) <= threshold))
            same |= (length < 1) & (a < expected) & (expected < 1)
            counted = usable & same & finite(tap)
            hist += numpy.where(counted[:, None], tap[:, :3] * w[:, None], 0.0)
            coverage += numpy.where(counted, w, 0.0)
    blend = usable & (expected >= 0) & (coverage > 0.01)
    with numpy.errstate(divide="ignore", invalid="ignore"):
        sample = hist / coverage[:, None]
    clipped = numpy.clip(sample, rgb_lo, rgb_hi)
    moving = numpy.clip(length / 8, 0, 1)
    blend_weight = (0.98 + (0.85 - 0.98) * moving) * coverage
    result = numpy.where(blend[:, None], current + (clipped - current) * blend_weight[:, None], result)
    weight = numpy.where(blend, blend_weight, weight)
    return result, weight


class NativeTaa(unittest.TestCase):
    """One TAA run: a burst of three dumped frames and a screenshot of the last."""

    @classmethod
    def setUpClass(cls):
        cls.boot = Run("upscaler=taa\n", env={"ZELTOR_NATIVE_AA": "1", "ZELTOR_TAA_DIAGNOSTICS": "1"},
                      screenshot=True, dumps=True)
        run = cls.boot
        # The jitter of each frame: the diagnostic lines of the first upscales give the phases, which then run round
        # the 8 phases a frame at a time.
        cls.phase_of = {}
        for frame, matches in run.per_frame(r"TAA diagnostic: reset=(\d+) jitter=(-?[\d.]+),(-?[\d.]+) mode=(\d+)").items():
            printed = numpy.array([float(matches[0].group(2)), float(matches[0].group(3))])
            cls.phase_of[frame] = [k for k, j in JITTERS.items() if numpy.abs(j - printed).max() < 2e-6]
        cls.dumps = {int(m.group(1)): frame for frame, matches in run.per_frame(r"^Dump: frame (\d+) -> ").items()
                     for m in matches}

    @classmethod
    def tearDownClass(cls):
        cls.boot.close()

    def jitter(self, frame):
        first = min(self.phase_of)
        return JITTERS[(self.phase_of[first][0] - 1 + frame - first) % PHASES + 1].astype(numpy.float64)

    def dumped(self):
        """(dump index, frame) of the burst, checked: three consecutive frames, the last one the guest's last."""
        run = self.boot
        self.assertEqual(run.status, 0, run.output[-4000:])
        self.assertEqual(sorted(self.dumps), list(range(DUMPED_FRAMES)), run.output[-4000:])
        self.assertEqual([self.dumps[n] - self.dumps[0] for n in range(DUMPED_FRAMES)], list(range(DUMPED_FRAMES)))
        return sorted(self.dumps.items())

    def test_the_run_is_clean_and_its_jitter_follows_the_halton_phases(self):
        run = self.boot
        self.assertEqual(run.status, 0, run.output[-4000:])
        self.assertIn("scene: all checks passed", run.output)
        self.assertEqual(layer_errors(run.output), [])
        self.assertIn("TAA: context 1920x1080 -> 1920x1080 (tonemapped frame), no FSR model", run.output)
        self.assertGreaterEqual(len(self.phase_of), 8, run.output[-4000:])
        first = min(self.phase_of)
        for frame, phases in self.phase_of.items():
            self.assertEqual(len(phases), 1, frame)
            self.assertEqual(phases[0], (self.phase_of[first][0] - 1 + frame - first) % PHASES + 1, frame)

    def test_camera_motion_is_the_pinhole_projection_of_the_turn(self):
        for index, frame in self.dumped():
            with self.subTest(dump=index, frame=frame):
                motion = self.boot.dump(index, "motion", "rg16f", numpy.float16, 2)
                depth = self.boot.dump(index, "depth", "f32", numpy.float32, 1)[..., 0]
                wall = depth >= 0.98  # the object is 4 units away, the wall 8 or more
                expected = analytic_motion(frame, self.jitter(frame))
                # One half-precision step (lavapipe rounds the stores toward zero) plus single-precision arithmetic.
                tolerance = numpy.abs(expected) * 2.0 ** -10 + 2e-3
                error = numpy.abs(motion - expected)
                self.assertEqual(int(numpy.any(error > tolerance, axis=-1)[wall].sum()), 0,
                                 f"worst {error[wall].max()}")

    def test_the_object_moves_by_its_offset(self):
        for index, frame in self.dumped():
            with self.subTest(dump=index, frame=frame):
                self.assertTrue((self.boot.dumps / f"f{index:03d}_objects_{W}x{H}_rgba32f.raw").exists(),
                                "the object-motion image is dumped with the frame")
                motion = self.boot.dump(index, "motion", "rg16f", numpy.float16, 2)
                depth = self.boot.dump(index, "depth", "f32", numpy.float32, 1)[..., 0]
                on_object = depth < 0.98
                self.assertGreater(int(on_object.sum()), 5000, "the object is drawn")
                # Its image marks the object's pixels, at the object's depth, and nothing else.
                objects = self.boot.dump(index, "objects", "rgba32f", numpy.float32, 4)
                self.assertEqual(int(((objects[..., 2] > 0.99) != on_object).sum()), 0)
                self.assertLess(float(numpy.abs(objects[..., 3] - depth)[on_object].max()), 1e-6)
                # The same half-precision step toward zero as the camera's motion.
                error = numpy.abs(motion[on_object] + OBJECT_STEP)
                tolerance = OBJECT_STEP * 2.0 ** -10 + 2e-3
                self.assertEqual(int(numpy.any(error > tolerance, axis=-1).sum()), 0, f"worst {error.max(axis=0)}")

    def test_output_is_the_taa_of_the_dumped_inputs(self):
        step = 2  # the model's grid: every second pixel of every second row
        ys, xs = (a.ravel() for a in numpy.mgrid[0:H:step, 0:W:step])
        for index, frame in self.dumped():
            with self.subTest(dump=index, frame=frame):
                run = self.boot
                colour = run.dump(index, "input", "rgba", numpy.uint8, 4)[..., :3] / 255.0
                depth = run.dump(index, "depth", "f32", numpy.float32, 1)[..., 0]
                motion = run.dump(index, "motion", "rg16f", numpy.float16, 2)
                history = run.dump(index, "previous_history", "rgba32f", numpy.float32, 4)
                output = run.dump(index, "output", "rgba16f", numpy.float16, 4)
                result, weight = taa_reference(colour, depth, motion, history, self.jitter(frame),
                                               previous_depth_row(frame), ys, xs)
                got = output[ys, xs]
                self.assertGreater(float(weight.mean()), 0.5, "most of the picture blends its history")
                error = numpy.abs(got[:, :3] - result).max(axis=-1)
                # Half-precision output (one step, toward zero) plus the shader's single-precision arithmetic.
                bad = (error > numpy.abs(result).max(axis=-1) * 2.0 ** -10 + 2e-4) | \
                    (numpy.abs(got[:, 3] - weight) > 2e-3)
                self.assertEqual(int(bad.sum()), 0, f"{int(bad.sum())} of {bad.size} pixels; worst {error.max()}")

    def test_the_screenshot_is_the_last_output_under_the_ui(self):
        dumped = self.dumped()
        shot = self.boot.screenshot()
        self.assertIsNotNone(shot, self.boot.output[-2000:])
        self.assertEqual(dumped[-1][1], max(self.boot.display_hashes()), "the burst ends with the last frame")
        last = self.boot.dump(dumped[-1][0], "output", "rgba16f", numpy.float16, 4)[..., :3]
        picture = numpy.rint(numpy.clip(last, 0, 1) * 255).astype(numpy.int16)
        for (x0, y0, x1, y1), colour in UI_QUADS:
            picture[y0:y1, x0:x1] = colour
        self.assertLessEqual(int(numpy.abs(shot - picture).max()), 1)


class DefaultMode(unittest.TestCase):
    def test_default_mode_renders_natively_once_fsr3_fails(self):
        default = Run("")
        self.addCleanup(default.close)
        off = Run("upscaler=off\n")
        self.addCleanup(off.close)
        for run in (default, off):
            self.assertEqual(run.status, 0, run.output[-4000:])
            self.assertIn("scene: all checks passed", run.output)
            self.assertEqual(layer_errors(run.output), [])
        self.assertEqual(default.output.count("Upscaler: FSR 3 context creation failed"), 1, default.output[-4000:])
        self.assertNotIn("Upscaler: FSR 3 context creation failed", off.output)
        hashes, reference = default.display_hashes(), off.display_hashes()
        self.assertEqual(sorted(hashes), sorted(reference))
        self.assertGreater(len(hashes), 3)
        # The first frame has no jitter yet; the second and third were jittered at their frame starts, before the
        # third's upscale point found FSR 3.1 missing; from then on the frames are the game's own.
        different = [frame for frame in sorted(hashes) if hashes[frame] != reference[frame]]
        self.assertEqual(different, [1, 2])


class ShippedFallbacks(unittest.TestCase):
    def boot(self, settings, env):
        run = Run(settings, env=env)
        self.addCleanup(run.close)
        self.assertEqual(run.status, 0, run.output[-4000:])
        self.assertIn("scene: all checks passed", run.output)
        self.assertEqual(layer_errors(run.output), [])
        return run

    def test_fsr4_without_its_model_files_falls_back_once(self):
        run = self.boot("upscaler=fsr4\n", {})
        self.assertEqual(len(re.findall(r"^Upscaler: FSR 4 unavailable: missing ", run.output, re.M)), 1,
                         run.output[-4000:])
        self.assertEqual(run.output.count("Upscaler: falling back to FSR 3.1\n"), 1, run.output[-4000:])

    def test_fsr3_frame_generation_without_its_effects_switches_itself_off(self):
        # Frame generation starts with the first captured frame: the own TAA captures every upscaled frame.
        run = self.boot("upscaler=taa\n", {"ZELTOR_NATIVE_AA": "1", "ZELTOR_FRAME_GEN": "fsr3"})
        self.assertEqual(
            run.output.count("Frame generation: FSR 3.1 frame generation context creation failed; off\n"), 1,
            run.output[-4000:])

if __name__ == "__main__":
    unittest.main()
