"""The sample guest's test card, flipped through the presenter, as the X server shows it and as a screenshot.

Boots the sample guest under the current X display, waits for its first-flip line, grabs the window's bytes with
xwd and /usr/bin/convert and compares them with the card its native build writes. In the same run a trigger file
asks for a screenshot, which must be a valid PNG equal to the display buffer."""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import numpy
from PIL import Image

BUILD = pathlib.Path(os.environ["ZELTOR_BUILD_DIR"])
GUEST = BUILD / "guests" / "sample.bin"
NATIVE = BUILD / "guests" / "sample.native"
ZELTOR = BUILD / "zeltor"
CONVERT = "/usr/bin/convert"


def layer_errors(output):
    """The message ids of every error and warning the validation layer printed ("Validation Error: [ id ] ...");
    with VK_LAYER_DEBUG_ACTION naming the log action alone, it prints them beside the program's own messenger."""
    return sorted(set(re.findall(r"(?m)^Validation [\w ]+: \[ (\S+) \]", output)))


def native_card():
    ppm = subprocess.run([str(NATIVE)], check=True, capture_output=True).stdout
    with tempfile.NamedTemporaryFile(suffix=".ppm") as file:
        file.write(ppm)
        file.flush()
        return numpy.asarray(Image.open(file.name).convert("RGB"), dtype=numpy.int16)


def grab_window(pid):
    ids = subprocess.run(["xdotool", "search", "--pid", str(pid), "--name", "."], check=True, capture_output=True,
                         text=True).stdout.split()
    with tempfile.TemporaryDirectory() as scratch:
        xwd = pathlib.Path(scratch) / "window.xwd"
        png = pathlib.Path(scratch) / "window.png"
        with open(xwd, "wb") as out:
            subprocess.run(["xwd", "-silent", "-id", ids[-1]], check=True, stdout=out)
        subprocess.run([CONVERT, str(xwd), str(png)], check=True)
        return numpy.asarray(Image.open(png).convert("RGB"), dtype=numpy.int16)


class Run:
    """One boot of the sample guest: the window grabbed after the first flip, the output, the user directory."""

    def __init__(self, size, screenshot=False, settings="", dump=False):
        self.user = pathlib.Path(tempfile.mkdtemp(prefix="zeltor-sample-"))
        config = self.user / "zeltor.ini"
        # The overlay's start-up hint would cover part of the card.
        config.write_text("quick_menu_hint=0\n" + settings)
        # The user directory reaches the GPU layer (screenshots) through --user alone.
        env = dict(os.environ, ZELTOR_WINDOW_SIZE=size, ZELTOR_VK_VALIDATION="1",
                   VK_LAYER_ENABLES="VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT",
                   VK_LAYER_DEBUG_ACTION="VK_DBG_LAYER_ACTION_LOG_MSG",
                   ZELTOR_CONFIG=str(config))
        env.pop("ZELTOR_GPU_USER_DIR", None)
        trigger = self.user / "screenshot.trigger"
        if screenshot:
            env["ZELTOR_SCREENSHOT_FILE"] = str(trigger)
        self.dump_trigger = self.user / "dump.trigger"
        self.dumps = self.user / "dump"
        if dump:
            # Present before the first flip: that flip's display buffer and frame are dumped.
            self.dumps.mkdir()
            self.dump_trigger.write_text("")
            env["ZELTOR_FRAME_DUMP_TRIGGER"] = str(self.dump_trigger)
            env["ZELTOR_DUMP_DIR"] = str(self.dumps)
        process = subprocess.Popen([str(ZELTOR), str(GUEST), "--user", str(self.user)], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, env=env, text=True)
        lines = []
        self.window = None
        for line in process.stdout:
            lines.append(line)
            if "sample: first flip shown" in line and self.window is None:
                # Long enough for a loaded CPU device to have presented a prepared frame; under heavy load, until the
                # window shows more than black.
                for _ in range(4):
                    time.sleep(0.75)
                    self.window = grab_window(process.pid)
                    if self.window.max() > 0:
                        break
                # After the grab: the overlay shows the screenshot's notice over the window's picture.
                if screenshot:
                    trigger.write_text("")
        self.status = process.wait(timeout=60)
        process.stdout.close()
        self.output = "".join(lines)

    def screenshots(self):
        directory = self.user / "screenshots"
        return sorted(directory.glob("*.png")) if directory.exists() else []

    def close(self):
        shutil.rmtree(self.user, ignore_errors=True)


class PresenterMilestone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.card = native_card()

    def test_full_size_window_shows_the_card(self):
        # Without sharpening the picture is shown exactly.
        run = Run("1920x1080", screenshot=True, settings="rcas=0\n", dump=True)
        self.addCleanup(run.close)
        self.assertEqual(run.status, 0, run.output)
        self.assertEqual(layer_errors(run.output), [])
        self.assertIsNotNone(run.window, run.output)
        self.assertEqual(run.window.shape, self.card.shape)
        self.assertLessEqual(int(numpy.abs(run.window - self.card).max()), 1)

        shots = run.screenshots()
        self.assertEqual(len(shots), 1, run.output)
        self.assertRegex(shots[0].name, r"^[A-Za-z0-9_-]{1,16}_\d{8}_\d{6}_\d{3}\.png$")
        self.assertEqual(list(shots[0].parent.glob("*.part")), [])
        subprocess.run(["pngcheck", "-q", str(shots[0])], check=True)
        image = Image.open(shots[0])
        self.assertEqual(image.mode, "RGBA")
        pixels = numpy.asarray(image, dtype=numpy.int16)
        self.assertTrue((pixels[:, :, 3] == 255).all())
        self.assertLessEqual(int(numpy.abs(pixels[:, :, :3] - self.card).max()), 1)
        self.assertIn("Screenshot: ", run.output)
        # The end-of-run line that scripts/run-sample reports: every flip executed, and the ones presented so far
        # (the last few may still be on their way to the window when the guest exits).
        counts = re.search(r"^VideoOut: (\d+) flips, (\d+) presented$", run.output, re.M)
        self.assertIsNotNone(counts, run.output)
        self.assertEqual(int(counts[1]), 180)
        self.assertGreater(int(counts[2]), 0)
        self.assertLessEqual(int(counts[2]), 180)

        # One raw dump pair, of the first flip: the display buffer's bytes (B, G, R, A) and the frame (here in the
        # swapchain's byte order, B, G, R, A).
        self.assertFalse(run.dump_trigger.exists())
        self.assertEqual(sorted(p.name for p in run.dumps.iterdir()),
                         ["display_000_1920x1080.raw", "output_000_1920x1080.raw"])
        for name in ("display", "output"):
            raw = numpy.fromfile(run.dumps / f"{name}_000_1920x1080.raw", dtype=numpy.uint8)
            self.assertEqual(raw.size, 1920 * 1080 * 4, name)
            rgb = raw.reshape(1080, 1920, 4)[:, :, 2::-1].astype(numpy.int16)
            self.assertLessEqual(int(numpy.abs(rgb - self.card).max()), 1, name)

    def test_narrow_window_letterboxes(self):
        run = Run("1440x1080")
        self.addCleanup(run.close)
        self.assertEqual(run.status, 0, run.output)
        self.assertEqual(layer_errors(run.output), [])
        self.assertEqual(run.window.shape, (1080, 1440, 3))
        top, bottom = run.window[:135], run.window[945:]
        self.assertEqual(int(top.max()), 0)
        self.assertEqual(int(bottom.max()), 0)
        picture = run.window[135:945]
        # Scaled by 0.75: compare block interiors, 4 pixels in from every edge of a block.
        for row in range(4):
            for column in range(8):
                y0, y1 = row * 810 // 4 + 4, (row + 1) * 810 // 4 - 4
                x0, x1 = column * 1440 // 8 + 4, (column + 1) * 1440 // 8 - 4
                expected = self.card[row * 270 + 135, column * 240 + 120]
                block = picture[y0:y1, x0:x1]
                self.assertLessEqual(int(numpy.abs(block - expected).max()), 1, (row, column))


if __name__ == "__main__":
    unittest.main()
